// The state of the launcher's one long run (download, repair or verification) as the
// page sees it: fed by the host's "nk-progress" events, by the run_state answer at start and by
// the answers of the runs the page started itself. Pure functions only; runStore.ts holds it.

import { formatSize } from "./bytes";
import { filesOf } from "./text";

export type RunKind = "download" | "repair" | "verify";
export type RunPhase = "manifest" | "checking" | "downloading" | "installing";

export interface RunProgress {
  phase: RunPhase;
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
  current: string[];
  bytesPerSecond: number;
  secondsLeft: number | null;
}

/** One event of the push channel: the run it belongs to, whether it still runs, its progress. */
export interface RunEvent extends RunProgress {
  id: number;
  kind: RunKind;
  running: boolean;
}

/** The answer of run_state. */
export interface RunStateAnswer {
  id: number;
  kind: RunKind;
  progress: RunProgress | null;
}

export type StopMode = "pause" | "cancel";

export interface RunState {
  /** The run the back end reports, with its id; null when none. */
  run: { id: number; kind: RunKind; progress: RunProgress | null } | null;
  /** The runs the page itself sent and awaits the answers of (they may wait in the queue), oldest first. */
  own: RunKind[];
  /** Events of runs up to this id are late and ignored. */
  lastEndedId: number;
  /** Set between a press of "Пауза" or "Отмена" and the stopped answer. */
  stopping: StopMode | null;
  /** A run stopped by "Пауза", waiting for "Продолжить". */
  paused: { kind: RunKind; progress: RunProgress | null } | null;
  /** Counts the ended runs that may have changed the client folder: figures shown go stale. */
  changed: number;
  /**
   * The figures shown when a run was paused: the run that goes on from it shows them until it
   * transfers again, and never less than them, so the bar does not go back within one download.
   */
  carried: RunProgress | null;
}

export const initialRunState: RunState = {
  run: null,
  own: [],
  lastEndedId: 0,
  stopping: null,
  paused: null,
  changed: 0,
  carried: null,
};

export type RunAction =
  | { type: "event"; event: RunEvent }
  | { type: "state"; answer: RunStateAnswer | null }
  | { type: "started"; kind: RunKind; continuing?: boolean }
  | { type: "answered"; kind: RunKind; stopped: boolean }
  | { type: "stop"; mode: StopMode }
  | { type: "dropPause" };

/** Downloads and repairs change the folder; a verification only reads it. */
export const changesFiles = (kind: RunKind) => kind !== "verify";

function progressOf(event: RunEvent): RunProgress {
  const { id: _id, kind: _kind, running: _running, ...progress } = event;
  return progress;
}

const transferring = (p: RunProgress) => p.phase === "downloading" || p.phase === "installing";

/**
 * What a download left unfinished by an earlier launcher carries into its continuation: no
 * figures at all. Its own check counts files checked, not the download's, and would show the
 * bar far below where it stood; the download's whole figures come with its first transfer.
 */
const NO_FIGURES: RunProgress = {
  phase: "checking",
  filesDone: 0,
  filesTotal: 0,
  bytesDone: 0,
  bytesTotal: 0,
  current: [],
  bytesPerSecond: 0,
  secondsLeft: null,
};

/**
 * What a continued run shows: the carried figures while it only fetches the manifest and checks
 * files, then its own, never below the carried ones of the same download.
 */
export function continuedProgress(progress: RunProgress, carried: RunProgress | null): RunProgress {
  if (!carried) return progress;
  if (!transferring(progress)) return carried;
  if (progress.filesTotal !== carried.filesTotal || progress.bytesTotal !== carried.bytesTotal) return progress;
  return {
    ...progress,
    filesDone: Math.max(progress.filesDone, carried.filesDone),
    bytesDone: Math.max(progress.bytesDone, carried.bytesDone),
  };
}

function withoutOne(kinds: RunKind[], kind: RunKind): RunKind[] {
  const at = kinds.indexOf(kind);
  return at < 0 ? kinds : [...kinds.slice(0, at), ...kinds.slice(at + 1)];
}

export function runReducer(state: RunState, action: RunAction): RunState {
  switch (action.type) {
    case "event": {
      const { event } = action;
      if (event.id <= state.lastEndedId) return state;
      if (event.running) {
        return {
          ...state,
          run: { id: event.id, kind: event.kind, progress: continuedProgress(progressOf(event), state.carried) },
        };
      }
      // The page's own runs are counted when their answer comes.
      const ownRun = state.own.includes(event.kind);
      const counted = changesFiles(event.kind) && !ownRun;
      // A run stopped by "Пауза" keeps its last figures on show.
      const pausing = state.stopping === "pause" && (ownRun || state.own.length === 0);
      return {
        ...state,
        paused: pausing
          ? { kind: event.kind, progress: continuedProgress(progressOf(event), state.carried) }
          : state.paused,
        stopping: state.own.length === 0 ? null : state.stopping,
        run: state.run && state.run.id <= event.id ? null : state.run,
        lastEndedId: event.id,
        changed: state.changed + (counted ? 1 : 0),
      };
    }
    case "state": {
      const { answer } = action;
      if (!answer) return state.run ? { ...state, run: null } : state;
      if (answer.id <= state.lastEndedId) return state;
      if (state.run && state.run.id > answer.id) return state;
      return { ...state, run: { id: answer.id, kind: answer.kind, progress: answer.progress } };
    }
    case "started": {
      // A verification (the check after a pause, say) leaves the paused run waiting; the run
      // that goes on from the pause carries its figures.
      const resuming = changesFiles(action.kind) && state.paused?.kind === action.kind;
      return {
        ...state,
        own: [...state.own, action.kind],
        paused: changesFiles(action.kind) ? null : state.paused,
        stopping: null,
        carried: changesFiles(action.kind)
          ? resuming
            ? (state.paused?.progress ?? null)
            : action.continuing
              ? NO_FIGURES
              : null
          : state.carried,
      };
    }
    case "answered": {
      const ended = state.run && state.run.kind === action.kind ? state.run : null;
      const pausedNow = action.stopped && state.stopping === "pause";
      return {
        ...state,
        // A check that answers after the next run was sent leaves that run the page's own.
        own: withoutOne(state.own, action.kind),
        run: ended ? null : state.run,
        lastEndedId: ended ? Math.max(state.lastEndedId, ended.id) : state.lastEndedId,
        stopping: null,
        paused: pausedNow ? (state.paused ?? { kind: action.kind, progress: ended?.progress ?? null }) : state.paused,
        carried: changesFiles(action.kind) ? null : state.carried,
        changed: state.changed + (changesFiles(action.kind) ? 1 : 0),
      };
    }
    case "stop":
      return { ...state, stopping: action.mode };
    case "dropPause":
      return { ...state, paused: null };
  }
}

/** What the screens show: the run going on (or paused), its kind and progress. */
export interface RunView {
  /** A run is going on or waiting: every action that would start another is disabled. */
  busy: boolean;
  kind: RunKind | null;
  progress: RunProgress | null;
  paused: boolean;
  stopping: StopMode | null;
}

export function runView(state: RunState): RunView {
  if (state.run || state.own.length > 0) {
    const kind = state.run?.kind ?? state.own[state.own.length - 1];
    return { busy: true, kind, progress: state.run?.progress ?? null, paused: false, stopping: state.stopping };
  }
  if (state.paused) {
    return { busy: false, kind: state.paused.kind, progress: state.paused.progress, paused: true, stopping: null };
  }
  return { busy: false, kind: null, progress: null, paused: false, stopping: null };
}

/** The bar's fill in percent: by bytes when their total is known, else by files, else none. */
export function progressPercent(progress: RunProgress | null): number | null {
  if (!progress) return null;
  if (progress.bytesTotal > 0) return Math.min(100, (progress.bytesDone * 100) / progress.bytesTotal);
  if (progress.filesTotal > 0 && progress.phase !== "manifest") {
    return Math.min(100, (progress.filesDone * 100) / progress.filesTotal);
  }
  return null;
}

export const RUN_TITLES: Record<RunKind, string> = {
  download: "Загрузка клиента",
  repair: "Починка клиента",
  verify: "Проверка файлов",
};

export const PHASE_TEXTS: Record<RunPhase, string> = {
  manifest: "Получение manifest…",
  checking: "Сверка файлов",
  downloading: "Загрузка файлов",
  installing: "Установка файлов",
};

/** "осталось 42 с", "осталось 3 мин 05 с", "осталось 1 ч 12 мин"; empty when unknown. */
export function formatTimeLeft(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds) || seconds < 0) return "";
  const whole = Math.max(1, Math.ceil(seconds));
  if (whole < 60) return `осталось ${whole} с`;
  if (whole < 3600) {
    const s = whole % 60;
    return `осталось ${Math.floor(whole / 60)} мин ${String(s).padStart(2, "0")} с`;
  }
  const minutes = Math.ceil(whole / 60);
  return `осталось ${Math.floor(minutes / 60)} ч ${minutes % 60} мин`;
}

/** "57 из 63 файлов", "1 из 21 файла": the count after "из" takes the genitive. */
export function filesOfTotal(done: number, total: number): string {
  const oneLike = total % 10 === 1 && total % 100 !== 11;
  return `${done} из ${total} ${oneLike ? "файла" : "файлов"}`;
}

/** "12 / 40 файлов", "1 / 1 файл". */
export const filesLine = (p: RunProgress) => filesOf(p.filesDone, p.filesTotal);

/** The file in flight, and how many more go along with it. */
export function currentLine(p: RunProgress): string {
  if (p.current.length === 0) return "";
  return p.current.length === 1 ? p.current[0] : `${p.current[0]} и ещё ${p.current.length - 1}`;
}

/** "3.4 / 120.0 MB" when the byte total is known. */
export function bytesLine(p: RunProgress): string {
  return p.bytesTotal > 0 ? `${formatSize(p.bytesDone)} / ${formatSize(p.bytesTotal)}` : "";
}
