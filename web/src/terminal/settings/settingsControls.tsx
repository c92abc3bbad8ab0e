// The settings screens' small labelled controls.

/** A choice among fixed values; the value keeps its own type. */
export function SettingsChoice<T extends string | number>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (value: T) => void;
}) {
  return (
    <label>
      <span>{label}</span>
      <select
        value={String(value)}
        onChange={(event) => onChange(options.find(([option]) => String(option) === event.target.value)![0])}
      >
        {options.map(([option, text]) => (
          <option key={String(option)} value={String(option)}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

/** A labelled check box. */
export function SettingsCheck({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange: (checked: boolean) => void }) {
  return (
    <label className="printer-settings-check">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

/** A labelled text field kept as typed; no browser autofill on a shared terminal. */
export function SettingsText({
  label,
  value,
  onChange,
  maxLength,
  placeholder,
  inputMode,
  spellCheck,
}: {
  label: string;
  value: string;
  onChange: (text: string) => void;
  maxLength: number;
  placeholder: string;
  inputMode?: 'decimal' | 'numeric';
  spellCheck?: boolean;
}) {
  return (
    <label>
      <span>{label}</span>
      <input
        value={value}
        maxLength={maxLength}
        placeholder={placeholder}
        inputMode={inputMode}
        spellCheck={spellCheck}
        autoComplete="off"
        onChange={(event) => onChange(event.target.value)}
      />
    </label>
  );
}
