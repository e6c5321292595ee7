// What the home screen shows, derived from its two checks and the settings.
import type { VerifyReport } from "./bridge";
import type { ServerState, StatusFailureKind } from "./serverStatus";
import { isBlank, type PageSettings } from "./settings";
import { countFiles, pluralForm } from "./text";

export type PrimaryKind = "download" | "install" | "update" | "play";

export interface ClientStatus {
  statusLine: string;
  detailLine: string;
  progressPercent: number | null;
  primary: PrimaryKind;
  primaryLabel: string;
}

export type ConnectionKind = "checking" | StatusFailureKind | "offline" | "client_issue" | "online";

export interface ConnectionStatus {
  kind: ConnectionKind;
  text: string;
}

const download = { primary: "download", primaryLabel: "Скачать клиент" } as const;

/** Share of matching files, halves rounded up; 0 for an empty manifest. */
export function okPercent(report: Pick<VerifyReport, "ok" | "totalFiles">): number {
  if (!(report.totalFiles > 0)) return 0;
  return Math.round((report.ok * 100) / report.totalFiles);
}

/** A manifest the launcher refused to trust: a signature or version fault, not the network. */
export const isManifestRefusal = (failure: string | undefined) => failure?.includes("Обновление отменено.") ?? false;

const play = { primary: "play", primaryLabel: "Играть" } as const;

export function deriveClientStatus(
  cfg: PageSettings,
  report: VerifyReport | null,
  verifying: boolean,
  verifyFailed: boolean,
  failure?: string,
  waiting = false,
): ClientStatus {
  const hasExe = !isBlank(cfg.game_exe);
  if (isBlank(cfg.client_dir)) {
    return { statusLine: "Клиент не найден", detailLine: "Укажите папку клиента в настройках лаунчера.", progressPercent: 0, ...download };
  }
  if (verifying) {
    return { statusLine: "Проверка файлов", detailLine: "Сверка с manifest…", progressPercent: null, ...download };
  }
  // The start-up check waits for its turn in the server's spread; an installed client stays playable.
  if (waiting) {
    return {
      statusLine: "Проверка обновлений скоро начнётся",
      detailLine: "Сервер распределяет проверки игроков во времени. «Проверить» сверит файлы сейчас.",
      progressPercent: 0,
      ...(hasExe ? play : download),
    };
  }
  if (!report && !verifyFailed && cfg.check_client_on_startup === false) {
    return {
      statusLine: "Автопроверка выключена",
      detailLine: "Включите в настройках или нажмите «Проверить», чтобы сверить файлы с сервером.",
      progressPercent: null,
      primary: hasExe ? "update" : "install",
      primaryLabel: hasExe ? "Обновить" : "Установить",
    };
  }
  if (verifyFailed || !report) {
    const refused = isManifestRefusal(failure);
    // A client that has its executable was installed: only the check failed (no network, a
    // server down), so it stays playable.
    const why = refused
      ? "Сервер прислал список файлов, которому лаунчер не доверяет: клиент не обновлялся."
      : "Проверьте сеть и адреса в настройках лаунчера.";
    return {
      statusLine: "Проверка не удалась",
      detailLine: hasExe ? `${why} Играть можно с установленным клиентом.` : `Подробности в логе. ${why}`,
      progressPercent: null,
      ...(hasExe ? play : download),
    };
  }
  if (typeof report.message === "string" && report.message.includes("не найдена")) {
    return { statusLine: "Клиент не найден", detailLine: "Папка клиента отсутствует или недоступна.", progressPercent: 0, ...download };
  }
  const n = report.missing + report.modified;
  const p = okPercent(report);
  // A file the game holds can be neither checked nor replaced until the game is closed.
  if ((report.inUse ?? 0) > 0) {
    return {
      statusLine: "Файлы клиента заняты",
      detailLine: report.inUseText ?? "Закройте игру и повторите",
      progressPercent: p,
      ...(hasExe ? play : download),
    };
  }
  if (n > 0 && !hasExe) {
    return {
      statusLine: "Требуется загрузка",
      detailLine: `${countFiles(n)} не ${pluralForm(n, ["совпадает", "совпадают", "совпадают"])} с сервером. Сначала докачайте клиент.`,
      progressPercent: p,
      ...download,
    };
  }
  if (n > 0) {
    return {
      statusLine: "Доступно обновление",
      detailLine: `${report.missing} ${pluralForm(report.missing, ["отсутствует", "отсутствуют", "отсутствуют"])}, ${report.modified} ${pluralForm(report.modified, ["изменён", "изменено", "изменено"])}.`,
      progressPercent: p,
      primary: "update",
      primaryLabel: "Обновить",
    };
  }
  if (hasExe) {
    return { statusLine: "Готово к запуску", detailLine: "Клиент соответствует manifest.", progressPercent: 100, ...play };
  }
  return {
    statusLine: "Клиент скачан, требуется установка",
    detailLine: "Укажите исполняемый файл игры в настройках или нажмите «Установить», чтобы найти его.",
    progressPercent: p,
    primary: "install",
    primaryLabel: "Установить",
  };
}

/** The failure of the status request says what went wrong; every kind has its own text. */
export function deriveConnectionStatus(server: ServerState, verifyFailed: boolean): ConnectionStatus {
  if (server.checking) return { kind: "checking", text: "Проверка связи…" };
  if (server.failure) return { kind: server.failure.kind, text: server.failure.text };
  if (!server.status || server.status.online !== true) return { kind: "offline", text: "Сервер недоступен" };
  if (verifyFailed) return { kind: "client_issue", text: "Проблемы с проверкой клиента" };
  return { kind: "online", text: "Сервер онлайн" };
}

export const CONNECTION_COLOURS: Record<ConnectionKind, string> = {
  online: "#6ee7b7",
  checking: "#fde68a",
  ssl: "#fed7aa",
  timeout: "#fed7aa",
  http: "#fda4af",
  dns: "#fda4af",
  no_network: "#fda4af",
  offline: "#fda4af",
  client_issue: "#fda4af",
};
