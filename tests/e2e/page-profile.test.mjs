// The profile dialog in the real launcher window against nk-devserver's account service: login,
// a wrong password, registration and logout, with the login name kept in the settings file.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { ELEMENT_KEY } from "./harness.mjs";
import {
  clickButton,
  launchWith,
  readSettings,
  screenshot,
  settingsFor,
  startDevServer,
  typeInto,
  waitForText,
  waitForToast,
} from "./page-support.mjs";

const dialogText = (app) =>
  app.executeScript(`return document.querySelector('[role="dialog"]')?.innerText ?? null`);
const toastVariant = (app) =>
  app.executeScript(`return document.querySelector('[role="status"]')?.dataset.variant ?? null`);
const fieldValue = (app, label) =>
  app.executeScript(
    `return [...document.querySelectorAll("label")].find((l) => l.firstElementChild?.textContent.trim() === arguments[0])
       ?.querySelector("input")?.value ?? null`,
    label,
  );

describe("profile dialog", () => {
  let server;
  let app;
  before(async () => {
    server = await startDevServer({ args: ["--account", "ann:secret-1"] });
    app = await launchWith(settingsFor(server.url));
    await waitForText(app, "Сервер онлайн");
  });
  after(async () => {
    await app?.close();
    await server?.stop();
  });

  test("a wrong password shows the service's message and keeps the fields", async () => {
    await clickButton(app, "Профиль");
    await app.waitFor(() => dialogText(app), { message: "the dialog did not open" });
    await typeInto(app, "Логин", "ann");
    await typeInto(app, "Пароль", "wrong");
    await screenshot(app, "profile-dialog.png");
    await clickButton(app, "Войти");
    await waitForToast(app, "Неверный логин или пароль.");
    assert.equal(await toastVariant(app), "err");
    assert.equal(await fieldValue(app, "Пароль"), "wrong");
    assert.equal(readSettings(app).lastLogin, null);
  });

  test("a login stores the name as lastLogin and shows the logged-in view", async () => {
    await typeInto(app, "Пароль", "secret-1");
    await clickButton(app, "Войти");
    await app.waitFor(async () => (await dialogText(app))?.includes("Выйти"), { message: "no logged-in view" });
    assert.equal(await toastVariant(app), "ok");
    assert.match(await dialogText(app), /Логин\s+ann/i);
    assert.equal(readSettings(app).lastLogin, "ann");
  });

  test("logout clears lastLogin, closes the dialog and keeps the name for the next login", async () => {
    await clickButton(app, "Выйти");
    await waitForToast(app, "Вы вышли из аккаунта.");
    assert.equal(await dialogText(app), null);
    assert.equal(readSettings(app).lastLogin, null);
    await clickButton(app, "Профиль");
    await app.waitFor(() => dialogText(app));
    assert.equal(await fieldValue(app, "Логин"), "ann");
    assert.equal(await fieldValue(app, "Пароль"), "", "the password is not kept after a login");
  });

  test("registration creates an account that can then log in", async () => {
    await clickButton(app, "Регистрация");
    await typeInto(app, "Логин", "bob");
    await typeInto(app, "Email", "bob@example.invalid");
    await typeInto(app, "Пароль", "hunter-22");
    await typeInto(app, "Повтор пароля", "hunter-22");
    const box = await app.executeScript(`return document.querySelector('[role="dialog"] input[type="checkbox"]')`);
    await app.click(box[ELEMENT_KEY]);
    await clickButton(app, "Создать аккаунт");
    await waitForToast(app, "Аккаунт bob создан. Теперь можно войти.");
    assert.equal(await toastVariant(app), "ok");
    // Back on the login tab with the name kept and the password emptied.
    assert.ok(await app.executeScript(`return !!document.querySelector('input[autocomplete="current-password"]')`));
    assert.equal(await fieldValue(app, "Логин"), "bob");
    assert.equal(await fieldValue(app, "Пароль"), "");
    assert.equal(readSettings(app).lastLogin, null, "registration alone stores nothing");

    await typeInto(app, "Пароль", "hunter-22");
    await clickButton(app, "Войти");
    await app.waitFor(async () => readSettings(app).lastLogin === "bob", { message: "bob was not stored" });
    await clickButton(app, "Закрыть");
    assert.equal(await dialogText(app), null);
  });
});
