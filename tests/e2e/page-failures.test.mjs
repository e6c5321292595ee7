// Failures a player can understand, and the diagnostics log, in the real launcher window against
// nk-devserver: a file served wrong shows the fallback with the back end's own text under it, the
// log holds the same failure and nothing of a login, and the home screen's actions fit 960 x 600.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

import { ELEMENT_KEY } from "./harness.mjs";
import {
  clickButton,
  launchWith,
  readLog,
  screenshot,
  settingsFor,
  startDevServer,
  typeInto,
  waitForText,
  waitForToast,
} from "./page-support.mjs";

const FAILING_FILE = "data/maps/region_02.map";
const LOGIN = "player-7731";
const PASSWORD = "pw-never-logged-4419";

const detail = (app) =>
  app.executeScript(
    `const q = (id) => document.querySelector('[data-testid="' + id + '"]');
     return { line: q("failure-line")?.textContent ?? null, full: q("failure-full")?.textContent ?? null,
              title: q("failure-line")?.getAttribute("title") ?? null };`,
  );
const rectOf = (app, selector) =>
  app.executeScript(
    `const e = document.querySelector(arguments[0]); if (!e) return null;
     const r = e.getBoundingClientRect();
     return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: innerHeight, width: innerWidth };`,
    selector,
  );
const holdToast = (app) =>
  app.executeScript(
    `document.querySelector('[role="status"]').parentElement.dispatchEvent(new MouseEvent("mouseenter"));`,
  );

describe("failures and the diagnostics log", () => {
  const cleanups = [];
  after(async () => {
    for (const undo of cleanups.reverse()) await undo();
  });

  for (const [width, height] of [
    [1100, 720],
    [960, 600],
  ]) {
    test(`${width}x${height}: a file served wrong shows the fallback and the back end's text, and the log holds it`, async () => {
      const server = await startDevServer({ args: ["--fail-file", FAILING_FILE] });
      cleanups.push(() => server.stop());
      const empty = mkdtempSync(path.join(tmpdir(), "nk-page-failures-"));
      cleanups.push(() => rmSync(empty, { recursive: true, force: true }));
      const app = await launchWith(settingsFor(server.url, { clientDir: empty }), { width, height });
      cleanups.push(() => app.close());

      await clickButton(app, "Обновления");
      await clickButton(app, "Скачать клиент");
      await waitForToast(app, "Ошибка загрузки", 60000);
      await holdToast(app);
      const shown = await detail(app);
      // The back end's text, explained; once the run names the file it follows the text.
      assert.match(shown.line, /^Файл (\S+ )?пришёл с сервера повреждённым — SHA256 не совпал после загрузки/);
      if (shown.line.includes(":")) assert.ok(shown.line.endsWith(`: ${FAILING_FILE}`), shown.line);
      assert.equal(shown.title, shown.line);
      await screenshot(app, `failure-line-${width}x${height}.png`, { top: false });
      await clickButton(app, "Подробнее");
      assert.equal((await detail(app)).full, shown.line);
      await screenshot(app, `failure-detail-${width}x${height}.png`, { top: false });

      const original = shown.line.slice(shown.line.indexOf(" — ") + 3);
      const log = readLog(app);
      assert.match(log, /session norvex-kaelis \d+\.\d+\.\d+ pid \d+ on Linux /);
      // The settings the launcher started with: addresses and client folder, never a login.
      assert.ok(log.includes(` settings api ${server.url}/api manifest ${server.url}/patches/manifest.json patches ${server.url}/patches client ${empty}\n`), log);
      const runLine = log.split("\n").find((l) => l.includes(" update_client failed "));
      assert.ok(runLine, log);
      assert.ok(runLine.endsWith(`: ${original}`), runLine);
      await clickButton(app, "Свернуть");
      await app.close();
    });
  }

  test("a verification that fails at home shows why under Проверка не удалась, at both sizes", async () => {
    const server = await startDevServer();
    cleanups.push(() => server.stop());
    const empty = mkdtempSync(path.join(tmpdir(), "nk-page-failures-"));
    cleanups.push(() => rmSync(empty, { recursive: true, force: true }));
    const settings = settingsFor(server.url, { clientDir: empty, manifestUrl: `${server.url}/patches/missing.json` });
    const app = await launchWith(settings);
    cleanups.push(() => app.close());
    await waitForText(app, "Проверка не удалась");
    const expected = "Список файлов (manifest) не найден на сервере (HTTP 404) — manifest HTTP 404 Not Found";
    assert.equal((await detail(app)).line, expected);
    await screenshot(app, "home-check-failed-1100x720.png");
    await app.setWindowRect({ width: 960, height: 600 });
    await app.waitFor(async () => (await app.innerSize()).width < 1024, { message: "the window did not shrink" });
    await screenshot(app, "home-check-failed-960x600.png");
    assert.match(readLog(app), / quick_check_client failed \d+ ms: manifest HTTP 404 Not Found\n/);
  });

  test("after a login through the profile dialog the log holds no field of it; the header shows the name", async () => {
    const server = await startDevServer({ args: ["--account", `${LOGIN}:${PASSWORD}`] });
    cleanups.push(() => server.stop());
    const app = await launchWith(settingsFor(server.url, { clientDir: "" }));
    cleanups.push(() => app.close());
    await waitForText(app, "Сервер онлайн");

    await clickButton(app, "Профиль");
    await waitForText(app, "Вход для игры на сервере");
    // Esc closes the dialog, and it opens again as it was.
    const loginField = await app.executeScript(`return document.querySelector('input[autocomplete="username"]')`);
    await app.command("POST", `/session/:session/element/${loginField[ELEMENT_KEY]}/value`, { text: "\uE00C" });
    await app.waitFor(async () => !(await app.executeScript(`return document.querySelector('[role="dialog"]') !== null`)), {
      message: "Esc did not close the dialog",
    });
    await clickButton(app, "Профиль");
    await typeInto(app, "Логин", LOGIN);
    await typeInto(app, "Пароль", PASSWORD);
    // Enter in the password field sends the login.
    const password = await app.executeScript(`return document.querySelector('input[type="password"]')`);
    await app.command("POST", `/session/:session/element/${password[ELEMENT_KEY]}/value`, { text: "\uE007" });
    await waitForToast(app, `Вход выполнен. Добро пожаловать, ${LOGIN}!`);
    await clickButton(app, "Закрыть");
    await app.waitFor(
      () => app.executeScript(`return document.querySelector('[data-testid="header-login"]')?.textContent ?? null`),
      { message: "the header shows no login" },
    );
    assert.equal(
      await app.executeScript(`return document.querySelector('[data-testid="header-login"]').textContent`),
      LOGIN,
    );
    await screenshot(app, "header-logged-in-1100x720.png");

    // The saved settings went through the back end; the log names the command only.
    await app.waitFor(() => readLog(app).includes(" save_config ok "), { message: "no save_config line" });
    const log = readLog(app);
    assert.ok(!log.includes(PASSWORD), log);
    assert.ok(!log.includes(LOGIN), log);
  });

  test("960x600: the home screen's actions are inside the window, Открыть журнал opens the log's folder", async () => {
    const server = await startDevServer();
    cleanups.push(() => server.stop());
    // A stand-in file manager that writes down the folder it was asked to show.
    const tools = mkdtempSync(path.join(tmpdir(), "nk-page-opener-"));
    cleanups.push(() => rmSync(tools, { recursive: true, force: true }));
    const opened = path.join(tools, "opened.txt");
    writeFileSync(path.join(tools, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(path.join(tools, "xdg-open"), 0o755);
    mkdirSync(path.join(tools, "empty"));

    const app = await launchWith(settingsFor(server.url, { clientDir: "" }), {
      width: 960,
      height: 600,
      env: { PATH: `${tools}:${process.env.PATH}` },
    });
    cleanups.push(() => app.close());
    await waitForText(app, "Укажите папку клиента в настройках лаунчера.");
    await app.waitFor(async () => (await app.innerSize()).width < 1024, { message: "the window is not narrow" });
    const button = await app.executeScript(
      `const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === "Скачать клиент");
       b.setAttribute("data-probe", "primary"); return true;`,
    );
    assert.ok(button);
    const rect = await rectOf(app, '[data-probe="primary"]');
    assert.ok(rect.top >= 0 && rect.bottom <= rect.height, JSON.stringify(rect));
    const menu = await rectOf(app, 'button[aria-label="Дополнительные действия"]');
    assert.ok(menu.bottom <= menu.height && menu.right <= menu.width, `the actions panel ends inside: ${JSON.stringify(menu)}`);
    await screenshot(app, "home-no-client-960x600.png");

    await clickButton(app, "Дополнительные действия");
    await clickButton(app, "Открыть журнал");
    const folder = path.join(app.stateDir, "NorvexKaelisLauncher");
    await app.waitFor(() => existsSync(opened) && readFileSync(opened, "utf8").includes(folder), {
      message: "the file manager was not asked to show the log's folder",
    });
    assert.equal(readFileSync(opened, "utf8"), `${folder}\n`);

    await clickButton(app, "Настройки");
    await clickButton(app, "Открыть журнал");
    await app.waitFor(() => readFileSync(opened, "utf8") === `${folder}\n${folder}\n`, {
      message: "the settings screen's Открыть журнал did not open the folder",
    });
    await app.executeScript(
      `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Открыть журнал").scrollIntoView({ block: "end" })`,
    );
    await screenshot(app, "settings-bottom-960x600.png", { top: false });
    assert.match(readLog(app), / open_log_dir ok \d+ ms/);
  });
});
