import { describe, expect, it } from "vitest";
import type { VerifyReport } from "./bridge";
import { deriveClientStatus, deriveConnectionStatus } from "./derive";
import { statusFailureOf, type StatusFailureKind } from "./serverStatus";
import { DEFAULT_SETTINGS, type PageSettings } from "./settings";

const cfg = (over: Partial<PageSettings> = {}): PageSettings => ({ ...DEFAULT_SETTINGS, client_dir: "/g", game_exe: "game", ...over });
const report = (totalFiles: number, ok: number, missing = 0, modified = 0, message: string | null = null): VerifyReport => ({
  totalFiles, ok, missing, modified, bytesToDownload: 0, message,
});

type Row = [string, PageSettings, VerifyReport | null, boolean, boolean, string, number | null, string, string];

describe("deriveClientStatus", () => {
  const rows: Row[] = [
    ["blank folder wins over verifying", cfg({ client_dir: "  " }), null, true, false, "Клиент не найден", 0, "download", "Скачать клиент"],
    ["verifying", cfg(), report(3, 3), true, true, "Проверка файлов", null, "download", "Скачать клиент"],
    ["auto-check off, exe set", cfg({ check_client_on_startup: false }), null, false, false, "Автопроверка выключена", null, "update", "Обновить"],
    ["auto-check off, no exe", cfg({ check_client_on_startup: false, game_exe: " " }), null, false, false, "Автопроверка выключена", null, "install", "Установить"],
    // An installed client (its executable set) stays playable when only its check failed.
    ["auto-check off but failed", cfg({ check_client_on_startup: false }), null, false, true, "Проверка не удалась", null, "play", "Играть"],
    ["no report", cfg(), null, false, false, "Проверка не удалась", null, "play", "Играть"],
    ["failed with an old report", cfg(), report(3, 3), false, true, "Проверка не удалась", null, "play", "Играть"],
    ["failed, no exe", cfg({ game_exe: "" }), null, false, true, "Проверка не удалась", null, "download", "Скачать клиент"],
    ["missing folder", cfg(), report(0, 0, 0, 0, "Папка клиента не найдена"), false, false, "Клиент не найден", 0, "download", "Скачать клиент"],
    ["8 files, 1 ok, no exe", cfg({ game_exe: "" }), report(8, 1, 7), false, false, "Требуется загрузка", 13, "download", "Скачать клиент"],
    ["3 files, 2 ok, exe set", cfg(), report(3, 2, 0, 1), false, false, "Доступно обновление", 67, "update", "Обновить"],
    ["empty manifest, exe set", cfg(), report(0, 0), false, false, "Готово к запуску", 100, "play", "Играть"],
    ["complete, no exe", cfg({ game_exe: "" }), report(4, 4), false, false, "Клиент скачан, требуется установка", 100, "install", "Установить"],
    ["empty manifest, no exe", cfg({ game_exe: "" }), report(0, 0), false, false, "Клиент скачан, требуется установка", 0, "install", "Установить"],
  ];
  it.each(rows)("%s", (_n, settings, rep, verifying, failed, statusLine, percent, primary, label) => {
    expect(deriveClientStatus(settings, rep, verifying, failed)).toMatchObject({
      statusLine, progressPercent: percent, primary, primaryLabel: label,
    });
  });

  it.each([
    [report(8, 1, 4, 3), "7 файлов не совпадают с сервером. Сначала докачайте клиент.", "4 отсутствуют, 3 изменено."],
    [report(8, 7, 1, 0), "1 файл не совпадает с сервером. Сначала докачайте клиент.", "1 отсутствует, 0 изменено."],
    [report(30, 8, 21, 1), "22 файла не совпадают с сервером. Сначала докачайте клиент.", "21 отсутствует, 1 изменён."],
  ])("words the detail lines with the counts in their Russian forms", (rep, download, update) => {
    expect(deriveClientStatus(cfg({ game_exe: "" }), rep, false, false).detailLine).toBe(download);
    expect(deriveClientStatus(cfg(), rep, false, false).detailLine).toBe(update);
  });

  it("says which file another program holds, before any update", () => {
    const held = "Файл data/x.pak занят игрой (Kaelis.exe). Закройте игру и повторите";
    const rep = { ...report(3, 1, 1), inUse: 1, inUseText: held };
    expect(deriveClientStatus(cfg(), rep, false, false)).toMatchObject({
      statusLine: "Файлы клиента заняты", detailLine: held, progressPercent: 33, primary: "play",
    });
    expect(deriveClientStatus(cfg({ game_exe: "" }), rep, false, false).primary).toBe("download");
  });

  it("gives no network advice for a manifest the launcher refused to trust", () => {
    const refusal = "Подпись манифеста обновлений неверна: манифест изменён или повреждён. Обновление отменено.";
    expect(deriveClientStatus(cfg(), null, false, true, refusal).detailLine).not.toMatch(/Проверьте сеть/);
    expect(deriveClientStatus(cfg(), null, false, true, "Could not connect").detailLine).toMatch(/Проверьте сеть/);
  });

  it("names no settings key in a player's text", () => {
    expect(deriveClientStatus(cfg({ game_exe: "" }), report(4, 4), false, false).detailLine).not.toMatch(/game_exe/);
  });
});

describe("deriveConnectionStatus", () => {
  const failure = (kind: StatusFailureKind, text: string) => ({ checking: false, status: null, failure: { kind, text } });
  it.each([
    [{ checking: true, status: { online: true }, failure: null }, true, "checking", "Проверка связи…"],
    [failure("no_network", "Нет связи с сервером"), false, "no_network", "Нет связи с сервером"],
    [failure("timeout", "Сервер не ответил вовремя"), false, "timeout", "Сервер не ответил вовремя"],
    [failure("dns", "Сервер не найден по имени (DNS)"), false, "dns", "Сервер не найден по имени (DNS)"],
    [failure("ssl", "Ошибка SSL или недоступен HTTPS"), false, "ssl", "Ошибка SSL или недоступен HTTPS"],
    [failure("http", "Сервер ответил ошибкой (HTTP 502)"), false, "http", "Сервер ответил ошибкой (HTTP 502)"],
    [{ checking: false, status: null, failure: null }, false, "offline", "Сервер недоступен"],
    [{ checking: false, status: { online: false }, failure: null }, false, "offline", "Сервер недоступен"],
    [{ checking: false, status: {}, failure: null }, false, "offline", "Сервер недоступен"],
    [{ checking: false, status: { online: true }, failure: null }, true, "client_issue", "Проблемы с проверкой клиента"],
    [{ checking: false, status: { online: true }, failure: null }, false, "online", "Сервер онлайн"],
  ] as const)("%j verifyFailed=%s -> %s", (server, vf, kind, text) => {
    expect(deriveConnectionStatus(server, vf)).toEqual({ kind, text });
  });
});

describe("statusFailureOf", () => {
  it.each([
    ["Failed to connect to 127.0.0.1 port 9: Connection refused", "no_network", "Нет связи с сервером"],
    ["Could not resolve host: play.example", "dns", "Сервер не найден по имени (DNS)"],
    ["Operation timed out after 10000 milliseconds with 0 bytes received", "timeout", "Сервер не ответил вовремя"],
    ["SSL certificate problem: self-signed certificate", "ssl", "Ошибка SSL или недоступен HTTPS"],
    ["HTTP 502 Bad Gateway", "http", "Сервер ответил ошибкой (HTTP 502)"],
  ])("%s", (text, kind, shown) => {
    expect(statusFailureOf(text)).toEqual({ kind, text: shown });
  });
});
