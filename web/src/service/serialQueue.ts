/** Runs tasks one after another; a failed task does not stop the ones queued after it. */
export class SerialQueue {
  private tail: Promise<unknown> = Promise.resolve();
  private queued = 0;

  run<T>(task: () => Promise<T>): Promise<T> {
    this.queued += 1;
    const result = this.tail.then(task, task).finally(() => {
      this.queued -= 1;
    });
    this.tail = result.catch(() => undefined);
    return result;
  }

  /** Whether no task is queued or running. */
  get idle(): boolean {
    return this.queued === 0;
  }
}

// One queue per scoped-state key for the whole page, forgotten once it runs dry.
const keyQueues = new Map<string, SerialQueue>();

/** Runs `task` after every change queued before it on the same scoped-state key, page-wide. */
export function runOnKey<T>(key: string, task: () => Promise<T>): Promise<T> {
  let queue = keyQueues.get(key);
  if (!queue) {
    queue = new SerialQueue();
    keyQueues.set(key, queue);
  }
  const owner = queue;
  const result = owner.run(task);
  const forget = () => {
    if (owner.idle && keyQueues.get(key) === owner) keyQueues.delete(key);
  };
  void result.then(forget, forget);
  return result;
}
