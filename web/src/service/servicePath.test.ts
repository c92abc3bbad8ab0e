import { describe, expect, it } from 'vitest';
import cases from './servicePathCases.json';
import { FOREIGN_SERVICE_MESSAGE, hasDotSegment, validateServicePath } from './servicePath';

const ORIGIN = 'https://api.quolvane.example';

describe('validateServicePath', () => {
  // The same table runs natively.
  it.each(cases.map((entry) => [JSON.stringify(entry.path), entry] as const))('%s', (_, entry) => {
    if ('error' in entry) {
      expect(() => validateServicePath(entry.path, ORIGIN)).toThrow(entry.error);
    } else {
      expect(validateServicePath(entry.path, ORIGIN)).toBe(entry.result);
      // The expected normal form is the URL standard parser's own.
      expect(new URL(ORIGIN + entry.path).href).toBe(ORIGIN + entry.result);
    }
  });

  it('refuses an origin that is not the https service', () => {
    expect(() => validateServicePath('/api/x', 'http://api.quolvane.example')).toThrow(FOREIGN_SERVICE_MESSAGE);
  });

  it('looks for dot segments only before the query', () => {
    expect(hasDotSegment('/api/a/..?x')).toBe(true);
    expect(hasDotSegment('/api/a?../..')).toBe(false);
  });
});
