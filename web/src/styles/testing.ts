/** One rule of a stylesheet as plain text: its selector or at-rule prelude and its declarations. */
export interface CssRule {
  /** The enclosing at-rule prelude (e.g. "@media (max-width: 600px)"), or empty at the top level. */
  context: string;
  selectors: string[];
  declarations: Map<string, string>;
}

function splitTopLevel(text: string, separator: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote = '';
  let current = '';
  for (const character of text) {
    if (quote) {
      if (character === quote) quote = '';
    } else if (character === '"' || character === "'") {
      quote = character;
    } else if (character === '(') {
      depth += 1;
    } else if (character === ')') {
      depth -= 1;
    } else if (character === separator && depth === 0) {
      parts.push(current.trim());
      current = '';
      continue;
    }
    current += character;
  }
  if (current.trim()) parts.push(current.trim());
  return parts;
}

function declarationsOf(body: string): Map<string, string> {
  const declarations = new Map<string, string>();
  for (const item of splitTopLevel(body, ';')) {
    const colon = item.indexOf(':');
    if (colon > 0) declarations.set(item.slice(0, colon).trim(), item.slice(colon + 1).trim().replace(/\s+/g, ' '));
  }
  return declarations;
}

/** Reads the style rules of a sheet, one level of at-rule nesting deep (media queries, font faces). */
export function parseCssRules(source: string): CssRule[] {
  const text = source.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules: CssRule[] = [];
  const read = (from: number, to: number, context: string) => {
    let position = from;
    while (position < to) {
      const open = text.indexOf('{', position);
      if (open < 0 || open >= to) return;
      const prelude = text.slice(position, open).trim();
      let depth = 1;
      let close = open + 1;
      for (; depth > 0; close += 1) {
        if (text[close] === '{') depth += 1;
        else if (text[close] === '}') depth -= 1;
      }
      const body = text.slice(open + 1, close - 1);
      if (prelude.startsWith('@media')) {
        read(open + 1, close - 1, prelude.replace(/\s+/g, ' '));
      } else if (!prelude.startsWith('@keyframes')) {
        const selectors = prelude.startsWith('@') ? [prelude] : splitTopLevel(prelude, ',').map((s) => s.replace(/\s+/g, ' '));
        rules.push({ context, selectors, declarations: declarationsOf(body) });
      }
      position = close;
    }
  };
  read(0, text.length, '');
  return rules;
}
