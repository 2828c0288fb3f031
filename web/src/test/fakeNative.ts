// A stand-in for the desktop's page-side API: commands answer from a table (or fail),
// every call is recorded, and tests raise events and window notifications by hand.
import type { BridgeEvent, NativeApi } from "../bridge";

export type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeNative {
  api: NativeApi;
  /** Every command call in order, with its argument object. */
  calls: { name: string; args: Record<string, unknown> | undefined }[];
  handlers: Record<string, Handler>;
  on(name: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  resize(): void;
  move(): void;
  callsOf(name: string): (Record<string, unknown> | undefined)[];
  listenerCount(event: string): number;
}

/** Rejects a command the way the native side does. */
export function failure(code: string, message: string): never {
  throw { code, message };
}

export function installFakeNative(handlers: Record<string, Handler> = {}): FakeNative {
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  const resized = new Set<(size: { width: number; height: number }) => void>();
  const moved = new Set<(pos: { x: number; y: number }) => void>();
  const fake: FakeNative = {
    calls: [],
    handlers: { ...handlers },
    on(name, handler) {
      fake.handlers[name] = handler;
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
    },
    resize() {
      for (const handler of [...resized]) handler({ width: 2000, height: 1000 });
    },
    move() {
      for (const handler of [...moved]) handler({ x: 10, y: 20 });
    },
    callsOf(name) {
      return fake.calls.filter((c) => c.name === name).map((c) => c.args);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    api: {
      invoke(name: string, args?: object) {
        fake.calls.push({ name, args: args as Record<string, unknown> | undefined });
        const handler = fake.handlers[name];
        if (!handler) return Promise.reject({ code: "COMMAND_FAILED", message: `unhandled ${name}` });
        try {
          return Promise.resolve(handler(args as Record<string, unknown> | undefined));
        } catch (error) {
          return Promise.reject(error);
        }
      },
      listen(event, handler) {
        const set = listeners.get(event) ?? new Set();
        listeners.set(event, set);
        set.add(handler);
        return Promise.resolve(() => set.delete(handler));
      },
      window: {
        close: async () => undefined,
        minimize: async () => undefined,
        toggleMaximize: async () => undefined,
        startDragging: async () => undefined,
        scaleFactor: async () => 2,
        innerSize: async () => ({ width: 2561, height: 1600 }),
        outerPosition: async () => ({ x: 101, y: 40 }),
        isMaximized: async () => false,
        onResized: async (handler) => {
          resized.add(handler);
          return () => resized.delete(handler);
        },
        onMoved: async (handler) => {
          moved.add(handler);
          return () => moved.delete(handler);
        },
      },
    },
  };
  window.__VELMORA__ = fake.api;
  return fake;
}
