// The game server's status as the whole page sees it: one request at a time, asked again when
// the settings change and every half minute, so the header and the home screen never tell two
// stories. When the request fails, the back end is asked why (the web engine says only that
// it failed), so the player reads "no connection", "time-out", "name not found", "certificate"
// or the HTTP status instead of one text for all.
import { createContext } from "preact";
import { useContext, useEffect, useRef, useState } from "preact/hooks";
import { accountUrl, type ServerStatus } from "./account";
import { invokeCommand } from "./bridge";
import { failureCause } from "./failure";
import type { PageSettings } from "./settings";

export const STATUS_REFRESH_MS = 30_000;
const STATUS_TIME_LIMIT_MS = 15_000;

export type StatusFailureKind = "no_network" | "timeout" | "dns" | "ssl" | "http";

export interface StatusFailure {
  kind: StatusFailureKind;
  text: string;
}

export interface ServerState {
  checking: boolean;
  status: ServerStatus | null;
  failure: StatusFailure | null;
}

export const FAILURE_TEXTS: Record<Exclude<StatusFailureKind, "http">, string> = {
  no_network: "Нет связи с сервером",
  timeout: "Сервер не ответил вовремя",
  dns: "Сервер не найден по имени (DNS)",
  ssl: "Ошибка SSL или недоступен HTTPS",
};

/** The kind of a failure text of the back end (libcurl's words), as the status shows it. */
export function statusFailureOf(text: string): StatusFailure {
  const cause = failureCause(text);
  const http = text.match(/\bHTTP\s+(\d{3})\b/);
  if (http) return { kind: "http", text: `Сервер ответил ошибкой (HTTP ${http[1]})` };
  if (cause === "Сервер не ответил вовремя") return { kind: "timeout", text: FAILURE_TEXTS.timeout };
  if (cause === "Сервер не найден по имени (DNS)") return { kind: "dns", text: FAILURE_TEXTS.dns };
  if (cause === "Сертификат сервера не принят" || cause === "Не удалось установить защищённое соединение") {
    return { kind: "ssl", text: FAILURE_TEXTS.ssl };
  }
  return { kind: "no_network", text: FAILURE_TEXTS.no_network };
}

class NetworkFailure {}

/** One status request; fails with a StatusFailure. `probe` may ask the back end for the cause. */
export async function requestServerStatus(settings: PageSettings, probe: boolean): Promise<ServerStatus> {
  const url = accountUrl(settings, "/status");
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), STATUS_TIME_LIMIT_MS);
  try {
    let response: Response;
    try {
      response = await fetch(url, { signal: abort.signal });
    } catch {
      if (abort.signal.aborted) throw { kind: "timeout", text: FAILURE_TEXTS.timeout } satisfies StatusFailure;
      throw new NetworkFailure();
    }
    if (!response.ok) throw { kind: "http", text: `Сервер ответил ошибкой (HTTP ${response.status})` } satisfies StatusFailure;
    try {
      return (await response.json()) as ServerStatus;
    } catch {
      throw { kind: "http", text: "Сервер прислал непонятный ответ" } satisfies StatusFailure;
    }
  } catch (failure) {
    if (!(failure instanceof NetworkFailure)) throw failure;
    if (!probe) throw { kind: "no_network", text: FAILURE_TEXTS.no_network } satisfies StatusFailure;
    try {
      const answer = await invokeCommand<{ status: number }>("probe_address", { url });
      // The back end got through where the page did not: say what the page saw.
      throw answer.status >= 400
        ? ({ kind: "http", text: `Сервер ответил ошибкой (HTTP ${answer.status})` } satisfies StatusFailure)
        : ({ kind: "no_network", text: FAILURE_TEXTS.no_network } satisfies StatusFailure);
    } catch (text) {
      if (typeof text === "string") throw statusFailureOf(text);
      throw text;
    }
  } finally {
    clearTimeout(timer);
  }
}

const isStatusFailure = (value: unknown): value is StatusFailure =>
  typeof value === "object" && value !== null && "kind" in value && "text" in value;

/**
 * The page's one status: asked when `cfg` is replaced and every STATUS_REFRESH_MS. `canProbe`
 * says whether the back end is free to be asked why a request failed (a run holds it for long).
 */
export function useServerStatus(cfg: PageSettings | null, canProbe: () => boolean, enabled = true): ServerState {
  const [state, setState] = useState<ServerState>({ checking: true, status: null, failure: null });
  const serial = useRef(0);
  const probe = useRef(canProbe);
  probe.current = canProbe;
  useEffect(() => {
    if (!cfg || !enabled) return;
    const ask = (first: boolean) => {
      const mine = ++serial.current;
      // Only the first request of new settings shows "checking": a refresh keeps what is shown.
      if (first) setState({ checking: true, status: null, failure: null });
      requestServerStatus(cfg, probe.current()).then(
        (status) => mine === serial.current && setState({ checking: false, status, failure: null }),
        (failure) =>
          mine === serial.current &&
          setState({
            checking: false,
            status: null,
            failure: isStatusFailure(failure) ? failure : { kind: "no_network", text: FAILURE_TEXTS.no_network },
          }),
      );
    };
    ask(true);
    const timer = setInterval(() => ask(false), STATUS_REFRESH_MS);
    return () => clearInterval(timer);
  }, [cfg, enabled]);
  return state;
}

const ServerStatusContext = createContext<ServerState | null>(null);
export const ServerStatusProvider = ServerStatusContext.Provider;

/** The frame's status. Only screens inside the frame's state (FrameStateProvider) have one. */
export function useSharedServerStatus(): ServerState {
  const shared = useContext(ServerStatusContext);
  if (!shared) throw new Error("useSharedServerStatus outside the frame's state");
  return shared;
}
