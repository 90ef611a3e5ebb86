// The choices a dialog keeps from one opening to the next, for as long as the page lives: a new window starts
// from the defaults, and nothing is saved. Every such choice is one `Remembered` made here, so each is read
// and kept the same way.

export interface Remembered<T> {
  /** The choice kept last, or the default while none was kept. */
  get(): T;
  /** Keeps `value` for the next opening. */
  set(value: T): void;
}

export function remembered<T>(initial: T): Remembered<T> {
  let value = initial;
  return {
    get: () => value,
    set: (next) => {
      value = next;
    },
  };
}
