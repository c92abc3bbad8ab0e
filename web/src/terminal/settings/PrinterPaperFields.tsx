import { MAX_FEED_LINES, PAPER_WIDTHS_MM, paperPlaceholders, type PaperChoice } from '../../printing';
import { SettingsCheck, SettingsChoice, SettingsText } from './settingsControls';
import type { PrinterSettingsScreen } from './usePrinterSettings';

export const PAPER_WIDTH_LABEL = 'Ancho del papel';
export const CUSTOM_PAPER_ENTRY = 'Personalizado';
export const CUSTOM_WIDTH_LABEL = 'Ancho personalizado del rollo (mm)';
export const PAPER_ADVANCED_TITLE = 'Ajuste avanzado del papel';
export const PRINTABLE_WIDTH_LABEL = 'Ancho imprimible (mm)';
export const COLUMNS_LABEL = 'Caracteres por línea';
export const PAPER_ADVANCED_HINT =
  'Deja estos campos vacíos para usar el área estimada y las columnas automáticas. Calibra las columnas manuales con una prueba para evitar recortes.';
const CUSTOM_WIDTH_EXAMPLE = '90.5';
const MAX_DECIMAL_CHARACTERS = 8;
const MAX_COUNT_CHARACTERS = 3;

export const PROFILE_TITLE = 'Perfil ESC/POS';
export const CODE_PAGE_LABEL = 'Página de caracteres';
export const CUT_PAPER_LABEL = 'Cortar papel al terminar';
export const PROFILE_HINT =
  'Selecciona un perfil compatible con tu impresora y comprueba los acentos en la prueba. Desactiva el corte si el equipo no tiene cortador automático.';
export const PROFILE_ADVANCED_TITLE = 'Ajustes avanzados ESC/POS';
export const SELECT_TABLE_LABEL = 'Seleccionar tabla de caracteres al imprimir';
export const TABLE_NUMBER_LABEL = 'Número de tabla del fabricante';
export const TABLE_NUMBER_PLACEHOLDER = 'Automático según perfil';
export const TABLE_HINT =
  'Deja el número vacío para usar la tabla habitual del perfil. Si el manual indica otra tabla, escribe su número. Desactiva la selección para usar la tabla predeterminada de la impresora. ASCII no selecciona una tabla y omite los acentos.';
export const PRINT_AREA_LABEL = 'Enviar ancho de impresión al equipo';
export const PRINT_AREA_HINT = 'Desactívalo para usar el ancho predeterminado de la impresora.';
export const FEED_LINES_LABEL = 'Avance final (líneas)';
export const CUT_MODE_LABEL = 'Tipo de corte';

const CUSTOM = 'custom';
const CODE_PAGES = [
  ['cp858', 'CP858 · Euro'],
  ['cp850', 'CP850 · Multilingüe'],
  ['ascii', 'ASCII · sin acentos'],
] as const;
const CUT_MODES = [
  ['full', 'Completo'],
  ['partial', 'Parcial'],
] as const;
const FEED_LINE_CHOICES = Array.from({ length: MAX_FEED_LINES + 1 }, (_, lines) => [lines, String(lines)] as const);

type Screen = { screen: PrinterSettingsScreen };

export function PaperFields({ screen }: Screen) {
  const { form } = screen;
  const placeholders = paperPlaceholders(form, screen.stored);
  const choose = (value: string) => screen.choosePaper(value === CUSTOM ? CUSTOM : (Number(value) as PaperChoice));
  return (
    <>
      <label>
        <span>{PAPER_WIDTH_LABEL}</span>
        <select value={String(form.paper)} onChange={(event) => choose(event.target.value)}>
          {PAPER_WIDTHS_MM.map((width) => (
            <option key={width} value={String(width)}>{`${width} mm`}</option>
          ))}
          <option value={CUSTOM}>{CUSTOM_PAPER_ENTRY}</option>
        </select>
      </label>
      {form.paper === CUSTOM ? (
        <SettingsText
          label={CUSTOM_WIDTH_LABEL}
          value={form.texts.customWidth}
          inputMode="decimal"
          maxLength={MAX_DECIMAL_CHARACTERS}
          placeholder={CUSTOM_WIDTH_EXAMPLE}
          onChange={(text) => screen.type('customWidth', text)}
        />
      ) : null}
      <details className="printer-settings-more">
        <summary>{PAPER_ADVANCED_TITLE}</summary>
        <div className="printer-settings-grid">
          <SettingsText
            label={PRINTABLE_WIDTH_LABEL}
            value={form.texts.printableWidth}
            inputMode="decimal"
            maxLength={MAX_DECIMAL_CHARACTERS}
            placeholder={placeholders.printableWidth}
            onChange={(text) => screen.type('printableWidth', text)}
          />
          <SettingsText
            label={COLUMNS_LABEL}
            value={form.texts.columns}
            inputMode="numeric"
            maxLength={MAX_COUNT_CHARACTERS}
            placeholder={placeholders.columns}
            onChange={(text) => screen.type('columns', text)}
          />
        </div>
        <p className="printer-settings-hint">{PAPER_ADVANCED_HINT}</p>
      </details>
    </>
  );
}

export function ProfileFields({ screen }: Screen) {
  const { edited, texts } = screen.form;
  const ascii = edited.codePage === 'ascii';
  return (
    <details className="printer-settings-more">
      <summary>{PROFILE_TITLE}</summary>
      <SettingsChoice label={CODE_PAGE_LABEL} value={edited.codePage} options={CODE_PAGES} onChange={(codePage) => screen.edit({ codePage })} />
      <SettingsCheck label={CUT_PAPER_LABEL} checked={edited.cutPaper} onChange={(cutPaper) => screen.edit({ cutPaper })} />
      <p className="printer-settings-hint">{PROFILE_HINT}</p>
      <details className="printer-settings-more">
        <summary>{PROFILE_ADVANCED_TITLE}</summary>
        <SettingsCheck
          label={SELECT_TABLE_LABEL}
          checked={edited.selectCodePage}
          disabled={ascii}
          onChange={(selectCodePage) => screen.edit({ selectCodePage })}
        />
        {edited.selectCodePage && !ascii ? (
          <SettingsText
            label={TABLE_NUMBER_LABEL}
            value={texts.tableNumber}
            inputMode="numeric"
            maxLength={MAX_COUNT_CHARACTERS}
            placeholder={TABLE_NUMBER_PLACEHOLDER}
            onChange={(text) => screen.type('tableNumber', text)}
          />
        ) : null}
        <p className="printer-settings-hint">{TABLE_HINT}</p>
        <SettingsCheck label={PRINT_AREA_LABEL} checked={edited.setPrintArea} onChange={(setPrintArea) => screen.edit({ setPrintArea })} />
        <p className="printer-settings-hint">{PRINT_AREA_HINT}</p>
        <SettingsChoice label={FEED_LINES_LABEL} value={edited.feedLines} options={FEED_LINE_CHOICES} onChange={(feedLines) => screen.edit({ feedLines })} />
        {edited.cutPaper ? (
          <SettingsChoice label={CUT_MODE_LABEL} value={edited.cutMode} options={CUT_MODES} onChange={(cutMode) => screen.edit({ cutMode })} />
        ) : null}
      </details>
    </details>
  );
}
