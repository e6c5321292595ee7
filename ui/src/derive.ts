// What the home screen shows, derived from its two checks and the settings.
import type { VerifyReport } from "./bridge";
import type { ServerStatus } from "./account";
import { isBlank, type PageSettings } from "./settings";

export type PrimaryKind = "download" | "install" | "update" | "play";

export interface ClientStatus {
  statusLine: string;
  detailLine: string;
  progressPercent: number | null;
  primary: PrimaryKind;
  primaryLabel: string;
}

export type ConnectionKind = "checking" | "ssl" | "offline" | "client_issue" | "online";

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

export function deriveClientStatus(
  cfg: PageSettings,
  report: VerifyReport | null,
  verifying: boolean,
  verifyFailed: boolean,
): ClientStatus {
  const hasExe = !isBlank(cfg.game_exe);
  if (isBlank(cfg.client_dir)) {
    return { statusLine: "Клиент не найден", detailLine: "Укажите папку клиента в настройках лаунчера.", progressPercent: 0, ...download };
  }
  if (verifying) {
    return { statusLine: "Проверка файлов", detailLine: "Сверка с manifest…", progressPercent: null, ...download };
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
    return {
      statusLine: "Проверка не удалась",
      detailLine: "Подробности в логе. Проверьте сеть и адреса в настройках лаунчера.",
      progressPercent: null,
      ...download,
    };
  }
  if (typeof report.message === "string" && report.message.includes("не найдена")) {
    return { statusLine: "Клиент не найден", detailLine: "Папка клиента отсутствует или недоступна.", progressPercent: 0, ...download };
  }
  const n = report.missing + report.modified;
  const p = okPercent(report);
  if (n > 0 && !hasExe) {
    return {
      statusLine: "Требуется загрузка",
      detailLine: `${n} файлов не совпадает с сервером. Сначала докачайте клиент.`,
      progressPercent: p,
      ...download,
    };
  }
  if (n > 0) {
    return {
      statusLine: "Доступно обновление",
      detailLine: `${report.missing} отсутствует, ${report.modified} изменено.`,
      progressPercent: p,
      primary: "update",
      primaryLabel: "Обновить",
    };
  }
  if (hasExe) {
    return { statusLine: "Готово к запуску", detailLine: "Клиент соответствует manifest.", progressPercent: 100, primary: "play", primaryLabel: "Играть" };
  }
  return {
    statusLine: "Клиент скачан, требуется установка",
    detailLine: "Укажите game_exe или выполните автопоиск.",
    progressPercent: p,
    primary: "install",
    primaryLabel: "Установить",
  };
}

export function deriveConnectionStatus(
  statusChecking: boolean,
  statusFailed: boolean,
  status: ServerStatus | null,
  verifyFailed: boolean,
): ConnectionStatus {
  if (statusChecking) return { kind: "checking", text: "Проверка связи…" };
  if (statusFailed) return { kind: "ssl", text: "Ошибка SSL или недоступен HTTPS" };
  if (!status || status.online !== true) return { kind: "offline", text: "Сервер недоступен" };
  if (verifyFailed) return { kind: "client_issue", text: "Проблемы с проверкой клиента" };
  return { kind: "online", text: "Сервер онлайн" };
}

export const CONNECTION_COLOURS: Record<ConnectionKind, string> = {
  online: "#6ee7b7",
  checking: "#fde68a",
  ssl: "#fed7aa",
  offline: "#fda4af",
  client_issue: "#fda4af",
};
