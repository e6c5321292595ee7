import { describe, expect, it, vi } from "vitest";
import { explainFailure, failureCause, failureDetail, showFailure } from "./failure";

describe("explainFailure", () => {
  // Texts as libcurl, the system and the back end write them.
  it.each([
    ["Couldn't connect to server", "Нет связи с сервером"],
    ["Failed to connect to 127.0.0.1 port 9: Connection refused", "Нет связи с сервером"],
    ["Recv failure: Connection reset by peer", "Нет связи с сервером"],
    ["Could not resolve host: play.norvexkaelis.example", "Сервер не найден по имени (DNS)"],
    ["Timeout was reached", "Сервер не ответил вовремя"],
    [
      "Operation timed out after 30000 milliseconds with 12 out of 400 bytes received",
      "Сервер не ответил вовремя",
    ],
    [
      "SSL certificate problem: self-signed certificate in certificate chain",
      "Сертификат сервера не принят",
    ],
    ["SSL peer certificate or SSH remote key was not OK", "Сертификат сервера не принят"],
    ["SSL connect error", "Не удалось установить защищённое соединение"],
    ["manifest HTTP 404 Not Found", "Список файлов (manifest) не найден на сервере (HTTP 404)"],
    ["manifest HTTP 503 Service Unavailable", "Ошибка на стороне сервера (HTTP 503)"],
    ["manifest HTTP 403 Forbidden", "Сервер не дал доступа (HTTP 403)"],
    ["The requested URL returned error: 404", "Файл не найден на сервере (HTTP 404)"],
    ["manifest HTTP 418 I'm a teapot", "Сервер ответил ошибкой (HTTP 418)"],
    ["SHA256 не совпал после загрузки", "Файл пришёл с сервера повреждённым"],
    [
      "SHA256 не совпал после загрузки: data/maps/region_02.map",
      "Файл data/maps/region_02.map пришёл с сервера повреждённым",
    ],
    ["No space left on device (os error 28)", "Нет места на диске"],
    ["Permission denied (os error 13)", "Нет доступа к файлу или папке"],
    ["Read-only file system (os error 30)", "Нет доступа к файлу или папке"],
  ])("%s", (text, cause) => {
    expect(failureCause(text)).toBe(cause);
    // The original always follows, whole.
    expect(explainFailure(text)).toBe(`${cause} — ${text}`);
  });

  it("leaves texts it does not know as they are", () => {
    for (const text of ["Папка клиента не найдена", "missing field `files`", "Не указан game_exe"]) {
      expect(failureCause(text)).toBeNull();
      expect(explainFailure(`  ${text}\n`)).toBe(text);
    }
  });

  it("adds nothing to a file's error status the back end already words", () => {
    for (const text of [
      "Файл не найден на сервере (HTTP 404): data/x.pak",
      "Сервер не дал доступа к файлу (HTTP 403): data/x.pak",
    ]) {
      expect(failureCause(text)).toBeNull();
      expect(explainFailure(text)).toBe(text);
    }
  });

  it("does not read a number in a path as an HTTP status", () => {
    expect(failureCause("SHA256 не совпал после загрузки: data/HTTP 404/x.bin")).toBe(
      "Файл data/HTTP 404/x.bin пришёл с сервера повреждённым",
    );
  });
});

describe("showFailure", () => {
  it("puts the fallback first and the back end's text, explained, below it", () => {
    const onToast = vi.fn();
    showFailure(onToast, "Couldn't connect to server", "Ошибка загрузки");
    expect(onToast).toHaveBeenCalledWith("Ошибка загрузки", "err", "Нет связи с сервером — Couldn't connect to server");
  });

  it("shows a script error as the headline without a detail, and a blank text without one", () => {
    const onToast = vi.fn();
    showFailure(onToast, new Error("boom"), "Ошибка");
    showFailure(onToast, "   ", "Ошибка");
    expect(onToast.mock.calls).toEqual([
      ["boom", "err", undefined],
      ["Ошибка", "err", undefined],
    ]);
    expect(failureDetail(42)).toBeUndefined();
  });
});
