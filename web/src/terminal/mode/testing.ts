// Test helpers of terminal mode: a native window behind the page's bridge.
import { installFakeShell, type FakeShell } from '../../shell/testing';
import type { WindowSize } from './windowControl';

export interface FakeWindow {
  fullscreen: boolean;
  minSize: WindowSize | null;
  destroyed: boolean;
  /** Window operations that fail with their bare text, by operation name (for example "set_fullscreen"). */
  failing: Map<string, string>;
  /** Every window operation, in order, with its arguments. */
  readonly operations: string[];
  readonly shell: FakeShell;
}

const WINDOW_PREFIX = 'plugin:window|';

function operationText(operation: string, args: Record<string, unknown>): string {
  const values = Object.values(args);
  return values.length === 0 ? operation : `${operation} ${values.join('x')}`;
}

export interface FakeWindowOptions {
  fullscreen?: boolean;
  /** Answers the program's own commands; without it they are not found. */
  commands?: (command: string, args: Record<string, unknown>) => unknown;
}

/** Installs the shell's bridge over a window that starts as `options` say. */
export function installFakeWindow(options: FakeWindowOptions = {}): FakeWindow {
  const fake: Omit<FakeWindow, 'shell'> = {
    fullscreen: options.fullscreen ?? false,
    minSize: null,
    destroyed: false,
    failing: new Map(),
    operations: [],
  };
  const shell = installFakeShell(async (command, args) => {
    if (!command.startsWith(WINDOW_PREFIX)) {
      if (options.commands) return options.commands(command, args);
      throw `command ${command} not found`;
    }
    const operation = command.slice(WINDOW_PREFIX.length);
    fake.operations.push(operationText(operation, args));
    const refusal = fake.failing.get(operation);
    if (refusal !== undefined) throw refusal;
    switch (operation) {
      case 'is_fullscreen':
        return fake.fullscreen;
      case 'set_fullscreen':
        fake.fullscreen = args.value === true;
        return null;
      case 'set_min_size':
        fake.minSize = { width: Number(args.width), height: Number(args.height) };
        return null;
      case 'destroy':
        fake.destroyed = true;
        return null;
      default:
        return null;
    }
  });
  return Object.assign(fake, { shell });
}

/** The program's scoped state in memory: what the operator lock reads and saves. */
export { memoryScopedState } from '../../shell/testing';
