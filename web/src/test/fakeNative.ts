// A stand-in for the desktop's page-side API: commands answer from a table (or fail),
// every call is recorded, and tests raise events and window notifications by hand.
import type { CommandArgList, CommandArgs, CommandName, CommandReply, EventMap, EventName, NativeApi } from "../bridge";

/** Answers one command as the native side would: with its reply, or by throwing its failure. */
export type Handler<K extends CommandName> = (args: CommandArgs<K>) => CommandReply<K> | Promise<CommandReply<K>>;
export type Handlers = { [K in CommandName]?: Handler<K> };

type Call = { [K in CommandName]: { name: K; args: CommandArgs<K> } }[CommandName];
// The tables below are keyed by name, so they hold each entry's own types erased; the typed
// methods around them are the only way in and out.
type AnyHandler = (args: unknown) => unknown;
type Listener = (e: { event: EventName; payload: unknown }) => void;

export interface FakeNative {
  api: NativeApi;
  /** Every command call in order, with its argument object. */
  calls: Call[];
  handlers: Handlers;
  on<K extends CommandName>(name: K, handler: Handler<K>): void;
  /** Raises an event; tests may send an empty payload, which the page must ignore. */
  emit<K extends EventName>(event: K, payload: EventMap[K] | null | undefined): void;
  resize(): void;
  move(): void;
  callsOf<K extends CommandName>(name: K): CommandArgs<K>[];
  listenerCount(event: EventName): number;
}

/** Rejects a command the way the native side does. */
export function failure(code: string, message: string): never {
  throw { code, message };
}

export function installFakeNative(handlers: Handlers = {}): FakeNative {
  const listeners = new Map<EventName, Set<Listener>>();
  const resized = new Set<(size: { width: number; height: number }) => void>();
  const moved = new Set<(pos: { x: number; y: number }) => void>();
  const fake: FakeNative = {
    calls: [],
    handlers: { ...handlers },
    on(name, handler) {
      fake.handlers = { ...fake.handlers, [name]: handler };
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
      return fake.calls.filter((c) => c.name === name).map((c) => c.args as CommandArgs<typeof name>);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    api: {
      invoke<K extends CommandName>(name: K, ...rest: CommandArgList<K>): Promise<CommandReply<K>> {
        const args = rest[0];
        fake.calls.push({ name, args } as Call);
        const handler = fake.handlers[name] as AnyHandler | undefined;
        if (!handler) return Promise.reject({ code: "COMMAND_FAILED", message: `unhandled ${name}` });
        try {
          return Promise.resolve(handler(args) as CommandReply<K>);
        } catch (error) {
          return Promise.reject(error);
        }
      },
      listen(event, handler) {
        const set = listeners.get(event) ?? new Set();
        listeners.set(event, set);
        const listener = handler as Listener;
        set.add(listener);
        return Promise.resolve(() => set.delete(listener));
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
