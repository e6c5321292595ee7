// The run at the frame's level: one store for the whole page, so that changing screens keeps
// the run and its progress, and every screen knows when a run is going on.
import { createContext, type ComponentChildren } from "preact";
import { useCallback, useContext, useEffect, useMemo, useReducer, useRef } from "preact/hooks";
import {
  cancelRun,
  pauseRun,
  repairClient,
  updateClient,
  runState,
  quickCheckClient,
  verifyClient,
  type VerifyReport,
} from "./bridge";
import type { ToastFn } from "./components/Frame";
import { initialRunState, runReducer, runView, type RunEvent, type RunKind, type RunView } from "./run";
import type { PageSettings } from "./settings";
import { showFailure } from "./failure";

/** The answer of a run that was stopped (the back end's own text). */
export const STOPPED = "Остановлено";

export type StartableRun = "download" | "repair";

/** How a started run ended: its answer, or its failure (STOPPED when stopped). */
export type RunOutcome = { ok: true; text: string } | { ok: false; failure: unknown };

export interface RunApi {
  view: RunView;
  /** Grows each time a run that may have changed the client folder ends. */
  changed: number;
  /** Starts a download or repair with the frame's settings; its answer is shown as a toast. */
  // `continuing`: the run goes on with a download an earlier launcher left unfinished.
  start(kind: StartableRun, fallback: string, continuing?: boolean): Promise<RunOutcome>;
  /** verify_client (or, when `quick`, quick_check_client) as a tracked run; settles as the command does. */
  verify(cfg: PageSettings, quick?: boolean): Promise<VerifyReport>;
  pause(): void;
  resume(): void;
  cancel(): void;
}

// "Скачать клиент" and "Обновить" both run update_client: an update must replace changed files
// too, not only add absent ones.
const COMMANDS: Record<StartableRun, (cfg: PageSettings) => Promise<string>> = {
  download: updateClient,
  repair: repairClient,
};
const FALLBACKS: Record<StartableRun, string> = { download: "Ошибка загрузки", repair: "Ошибка" };

const RunContext = createContext<RunApi | null>(null);

/** The frame's store: listens to the host's "nk-progress" events and asks run_state once. */
export function useRunStore(cfg: PageSettings | null, onToast: ToastFn): RunApi {
  const [state, dispatch] = useReducer(runReducer, initialRunState);
  const latest = useRef({ state, cfg, onToast });
  latest.current = { state, cfg, onToast };

  useEffect(() => {
    const onEvent = (event: Event) => {
      const detail = (event as CustomEvent<RunEvent>).detail;
      if (detail && typeof detail.id === "number") dispatch({ type: "event", event: detail });
    };
    window.addEventListener("nk-progress", onEvent);
    runState().then(
      (answer) => dispatch({ type: "state", answer }),
      () => undefined,
    );
    return () => window.removeEventListener("nk-progress", onEvent);
  }, []);

  // A stop asked for before the run showed (its command waited in the queue) reaches it once
  // it shows; the back end stops only what is running.
  const stopSent = useRef<number | null>(null);
  // A pause is asked for before the stopped answer comes back, and the state that says so may be
  // gone by then (the run's last event clears it): remember it here.
  const pausing = useRef(false);
  useEffect(() => {
    const id = state.run?.id ?? null;
    if (!state.stopping || id === null || stopSent.current === id) return;
    stopSent.current = id;
    void (state.stopping === "pause" ? pauseRun() : cancelRun()).catch(() => undefined);
  }, [state.stopping, state.run?.id]);

  const track = useCallback(async <T,>(kind: RunKind, call: () => Promise<T>, continuing = false): Promise<T> => {
    dispatch({ type: "started", kind, continuing });
    stopSent.current = null;
    try {
      const value = await call();
      dispatch({ type: "answered", kind, stopped: false });
      return value;
    } catch (failure) {
      dispatch({ type: "answered", kind, stopped: failure === STOPPED });
      throw failure;
    }
  }, []);

  const start = useCallback(
    async (kind: StartableRun, fallback: string, continuing = false): Promise<RunOutcome> => {
      const { cfg: settings, onToast: toast } = latest.current;
      if (!settings) return { ok: false, failure: STOPPED };
      pausing.current = false;
      try {
        const text = await track(kind, () => COMMANDS[kind](settings), continuing);
        toast(text, "ok");
        return { ok: true, text };
      } catch (failure) {
        if (failure !== STOPPED) showFailure(toast, failure, fallback);
        else if (!pausing.current && latest.current.state.stopping !== "pause") toast(STOPPED, "ok");
        return { ok: false, failure };
      }
    },
    [track],
  );

  const verify = useCallback(
    (settings: PageSettings, quick = false) =>
      track("verify", () => (quick ? quickCheckClient(settings) : verifyClient(settings))),
    [track],
  );

  const stop = useCallback((mode: "pause" | "cancel") => {
    const { state: now, onToast: toast } = latest.current;
    if (!now.run && now.own.length === 0) return;
    pausing.current = mode === "pause";
    dispatch({ type: "stop", mode });
    // A run this page did not start (another screen's, or one from before a reload) has no
    // answer here to say it stopped.
    if (now.own.length === 0 && mode === "cancel") toast(STOPPED, "ok");
  }, []);

  const resume = useCallback(() => {
    const paused = latest.current.state.paused;
    if (paused && (paused.kind === "download" || paused.kind === "repair")) {
      void start(paused.kind, FALLBACKS[paused.kind]);
    }
  }, [start]);

  const cancel = useCallback(() => {
    const { state: now, onToast: toast } = latest.current;
    if (now.paused && !now.run && now.own.length === 0) {
      dispatch({ type: "dropPause" });
      toast(STOPPED, "ok");
      return;
    }
    stop("cancel");
  }, [stop]);

  const view = runView(state);
  return useMemo(
    () => ({ view, changed: state.changed, start, verify, pause: () => stop("pause"), resume, cancel }),
    [state, start, verify, stop, resume, cancel],
  );
}

export function RunProvider({ value, children }: { value: RunApi; children: ComponentChildren }) {
  return <RunContext.Provider value={value}>{children}</RunContext.Provider>;
}

/** The frame's run. Only screens inside the frame's state (FrameStateProvider) have one. */
export function useRun(): RunApi {
  const shared = useContext(RunContext);
  if (!shared) throw new Error("useRun outside the frame's state");
  return shared;
}
