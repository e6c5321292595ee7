// Every screen and state of the page checked by axe-core in the real launcher window (no
// serious or critical violation), and the primary buttons' labels measured on the window's
// pixels against what is really behind them, gradients included.
import assert from "node:assert/strict";
import { appendFileSync, cpSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { labelContrast, seriousViolations } from "./access-support.mjs";
import {
  clickButton,
  DEMO_CLIENT,
  DEMO_EXE,
  demoClientCopy,
  launchWith,
  settingsFile,
  settingsFor,
  startDevServer,
  typeInto,
  waitForText,
  waitForToast,
} from "./page-support.mjs";

// AA: 4.5 : 1 for the 18 px semibold label, which is not large text.
const LABEL_MINIMUM = 4.5;

const primaryButton = (app) =>
  app.executeScript(`return [...document.querySelectorAll("button")].find((b) => /bg-linear-to-r/.test(b.className)
    && /from-neon-violet/.test(b.className) && b.getClientRects().length > 0) ?? null`);

async function assertNoSeriousViolations(app, state) {
  const found = await seriousViolations(app);
  assert.deepEqual(found, [], `${state}: ${found.join("\n")}`);
}

// Measures the label of the visible primary button (or the button named) at its worst letter.
async function assertLabelReads(app, state, name) {
  // Measured without a focus ring around it.
  await app.executeScript("document.activeElement?.blur()");
  const button = name
    ? await app.executeScript(
        `return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]) ?? null`,
        name,
      )
    : await primaryButton(app);
  assert.ok(button, `${state}: no primary button`);
  const measured = await labelContrast(app, button);
  const line = `${state}: worst ${measured.worst} : 1 at «${measured.letter}» (${measured.ratios.map((r) => `${r.letter} ${r.ratio}`).join(", ")})`;
  console.log(`# ${line}`);
  if (process.env.NK_CONTRAST_LOG) appendFileSync(process.env.NK_CONTRAST_LOG, `${line}\n`);
  assert.ok(measured.worst >= LABEL_MINIMUM, line);
}

describe("accessibility of every screen and state", () => {
  let server;
  let app;
  let client;
  const folders = [];
  const cleanups = [];
  before(async () => {
    server = await startDevServer({ args: ["--account", "ann:secret-1"] });
    client = demoClientCopy();
    app = await launchWith(settingsFor(server.url));
    await waitForText(app, "Сервер онлайн");
  });
  after(async () => {
    await app?.close();
    await server?.stop();
    client?.cleanup();
    for (const cleanup of cleanups) await cleanup();
    for (const dir of folders) rmSync(dir, { recursive: true, force: true });
  });

  // The launcher started again on other settings: the page reads them at its start.
  async function reopenWith(over) {
    writeFileSync(settingsFile(app.configDir), JSON.stringify(settingsFor(server.url, over), null, 2));
    await app.executeScript("location.reload()");
    await app.waitForPage();
  }
  const emptyFolder = () => {
    const dir = mkdtempSync(path.join(tmpdir(), "nk-access-"));
    folders.push(dir);
    return dir;
  };

  const homeStates = [
    ["no client folder", () => ({ clientDir: "" }), "Клиент не найден"],
    ["a folder that is not there", () => ({ clientDir: path.join(tmpdir(), "nk-access-none") }), "Проблемы с проверкой клиента"],
    ["an empty folder", () => ({ clientDir: emptyFolder() }), "Требуется загрузка"],
    ["a client to install", () => ({ clientDir: client.dir }), "Клиент скачан, требуется установка"],
    ["a client ready to play", () => ({ clientDir: client.dir, gameExe: DEMO_EXE }), "Готово к запуску"],
    ["automatic check off", () => ({ clientDir: client.dir, gameExe: DEMO_EXE, checkClientOnStartup: false }), "Автопроверка выключена"],
    ["the account service out of reach", () => ({ clientDir: client.dir, gameExe: DEMO_EXE, apiBaseUrl: "http://127.0.0.1:9/api" }), "Нет связи с сервером"],
  ];
  for (const [state, over, shown] of homeStates) {
    test(`home with ${state}`, async () => {
      await reopenWith(over());
      await waitForText(app, shown);
      await assertLabelReads(app, `home, ${state}`);
      await assertNoSeriousViolations(app, `home, ${state}`);
    });
  }

  test("home with an update to install", async () => {
    const changed = readdirSync(client.dir, { recursive: true }).map(String)
      .find((f) => f.startsWith("data") && statSync(path.join(client.dir, f)).isFile());
    writeFileSync(path.join(client.dir, changed), "changed by the test");
    await reopenWith({ clientDir: client.dir, gameExe: DEMO_EXE });
    await waitForText(app, "Доступно обновление");
    await assertLabelReads(app, "home, an update");
    await assertNoSeriousViolations(app, "home, an update");
  });

  test("updates and home while a download runs, and its end", async () => {
    // A client with one large file, served slowly: the run lasts long enough to be looked at.
    const big = emptyFolder();
    cpSync(DEMO_CLIENT, big, { recursive: true });
    writeFileSync(path.join(big, "data", "large.pak"), Buffer.alloc(48 << 20, 7));
    const slow = await startDevServer({ client: big, args: ["--slow"] });
    cleanups.push(() => slow.stop());
    writeFileSync(settingsFile(app.configDir), JSON.stringify(settingsFor(slow.url, { clientDir: emptyFolder(), checkClientOnStartup: false }), null, 2));
    await app.executeScript("location.reload()");
    await app.waitForPage();
    await clickButton(app, "Обновления");
    await clickButton(app, "Скачать клиент");
    await app.waitFor(() => app.executeScript(`return document.querySelector('[role="progressbar"][aria-valuenow]')?.getAttribute("aria-valuetext")`),
      { message: "the run's bar has no value" });
    const bar = await app.executeScript(`const b = document.querySelector('[data-testid="run-bar"]');
      return { name: b.getAttribute("aria-label"), now: b.getAttribute("aria-valuenow"), text: b.getAttribute("aria-valuetext") }`);
    assert.equal(bar.name, "Загрузка клиента");
    assert.match(bar.text, /^\d+ %, \d+ из \d+ файл(а|ов)$/);
    assert.ok(bar.text.startsWith(`${bar.now} %`), JSON.stringify(bar));
    await assertNoSeriousViolations(app, "updates, a download running");
    await clickButton(app, "Главная");
    await waitForText(app, "Файлы сверятся с сервером, когда работа закончится.");
    await assertNoSeriousViolations(app, "home, a download running");
    // The status line is a polite live region that names the run, not each of its steps.
    const live = await app.executeScript(`return document.querySelector('[data-testid="status-live"]').getAttribute("aria-live")`);
    assert.equal(live, "polite");
    await clickButton(app, "Отмена");
    await waitForToast(app, "Остановлено");
    await assertNoSeriousViolations(app, "home, a toast after the run");
  });

  test("settings, with the reset asked and a toast", async () => {
    await reopenWith({ clientDir: client.dir, gameExe: DEMO_EXE });
    await clickButton(app, "Настройки");
    await waitForText(app, "Где лежит клиент игры, уведомления и обновления.");
    await assertLabelReads(app, "settings, Сохранить", "Сохранить");
    await assertNoSeriousViolations(app, "settings");
    await clickButton(app, "Сбросить настройки лаунчера");
    await assertNoSeriousViolations(app, "settings, reset asked");
    await clickButton(app, "Отмена");
    await clickButton(app, "Сохранить");
    await waitForToast(app, "Сохранено.");
    await assertNoSeriousViolations(app, "settings, a toast");
  });

  test("home with the quick-actions menu open", async () => {
    await clickButton(app, "Главная");
    // The current section's gradient behind its label.
    await assertLabelReads(app, "navigation, Главная", "Главная");
    await clickButton(app, "Дополнительные действия");
    await app.waitFor(() => app.executeScript(`return !!document.querySelector('[role="menu"]')`));
    await assertNoSeriousViolations(app, "home, menu open");
    await clickButton(app, "Дополнительные действия");
  });

  test("the profile dialog on each tab and logged in", async () => {
    await clickButton(app, "Профиль");
    await waitForText(app, "Вход для игры на сервере");
    await assertLabelReads(app, "dialog, Войти", "Войти");
    await assertLabelReads(app, "dialog, the selected tab", "Вход");
    await assertNoSeriousViolations(app, "dialog, login tab");
    await clickButton(app, "Регистрация");
    await assertLabelReads(app, "dialog, Создать аккаунт", "Создать аккаунт");
    await assertNoSeriousViolations(app, "dialog, registration tab");
    await clickButton(app, "Вход");
    await typeInto(app, "Логин", "ann");
    await typeInto(app, "Пароль", "secret-1");
    await clickButton(app, "Войти");
    await waitForText(app, "Выйти");
    await assertNoSeriousViolations(app, "dialog, logged in");
    await clickButton(app, "Закрыть");
    await assertNoSeriousViolations(app, "home, logged in");
  });
});
