// Shared set-up of the page's end-to-end tests: a dev server publishing a copy of the demo client,
// the launcher's settings pointed at it, and small helpers to read and drive the page.
import { spawn } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { BIN_DIR, ELEMENT_KEY, launch, SOURCE_DIR } from "./harness.mjs";

export const DEMO_CLIENT = process.env.NK_DEMO_CLIENT ?? path.join(BIN_DIR, "..", "demo-client");
export const DEMO_EXE = "bin64/Kaelis.exe";
// The committed pictures in docs/screenshots are refreshed only on request
// (NK_UPDATE_SCREENSHOTS=1), so that an ordinary test run leaves the work tree as it was.
export const SCREENSHOTS =
  process.env.NK_UPDATE_SCREENSHOTS === "1"
    ? path.join(SOURCE_DIR, "docs", "screenshots")
    : mkdtempSync(path.join(tmpdir(), "nk-page-shots-"));
if (process.env.NK_UPDATE_SCREENSHOTS !== "1") {
  process.on("exit", () => rmSync(SCREENSHOTS, { recursive: true, force: true }));
}
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A private copy of the demo client in a fresh temporary folder (removed by `cleanup`). */
export function demoClientCopy() {
  const root = mkdtempSync(path.join(tmpdir(), "nk-page-client-"));
  const dir = path.join(root, "client");
  cpSync(DEMO_CLIENT, dir, { recursive: true });
  return { dir, cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

/** Starts nk-devserver on a free loopback port; answers its base URL and a stop function. */
export async function startDevServer({ client = DEMO_CLIENT, args = [] } = {}) {
  const child = spawn(path.join(BIN_DIR, "nk-devserver"), ["--client", client, ...args], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`nk-devserver did not start:\n${stderr}`)), 20000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.split("\n")[0];
      if (out.includes("\n") && line.startsWith("listening on ")) {
        clearTimeout(timer);
        resolve(line.slice("listening on ".length).trim());
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`nk-devserver exited with ${code}:\n${stderr}`));
    });
  });
  child.removeAllListeners("exit");
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once("exit", () => resolve());
      child.kill("SIGTERM");
    });
  return { url, stop, log: () => stderr };
}

/** The settings record of the launcher with its addresses on the dev server. */
export function settingsFor(serverUrl, over = {}) {
  return {
    apiBaseUrl: `${serverUrl}/api`,
    manifestUrl: `${serverUrl}/patches/manifest.json`,
    patchBaseUrl: `${serverUrl}/patches`,
    serverName: "Norvex Kaelis",
    clientDir: "",
    gameExe: "",
    lastLogin: null,
    notifyUpdateAvailable: true,
    checkClientOnStartup: true,
    autoDownloadUpdates: false,
    ...over,
  };
}

export const settingsFile = (configDir) => path.join(configDir, "NorvexKaelisLauncher", "config.json");

export function readSettings(app) {
  return JSON.parse(readFileSync(settingsFile(app.configDir), "utf8"));
}

/** The diagnostics log of the launcher's isolated home, or "" before its first line. */
export function readLog(app) {
  const file = path.join(app.stateDir, "NorvexKaelisLauncher", "launcher.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

/**
 * Starts the launcher with the given settings record already in its settings file; a null
 * `width` leaves the window at the size it opened with; `prepare` (as launch takes it) fills
 * the isolated folders further.
 */
export async function launchWith(settings, { env, width = 1100, height = 720, binary, prepare } = {}) {
  const app = await launch({
    env,
    binary,
    prepare: async (dirs) => {
      if (settings) {
        mkdirSync(path.dirname(settingsFile(dirs.configDir)), { recursive: true });
        writeFileSync(settingsFile(dirs.configDir), JSON.stringify(settings, null, 2));
      }
      await prepare?.(dirs);
    },
  });
  try {
    if (width !== null) await app.setWindowRect({ width, height });
    await app.waitForPage();
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}

/** The text of the whole page as the user reads it. */
export const pageText = (app) => app.executeScript("return document.body.innerText");

/** Waits until the page shows `text` somewhere. */
export function waitForText(app, text, timeout = 15000) {
  return app.waitFor(async () => (await pageText(app)).includes(text), {
    timeout,
    message: `the page did not show ${JSON.stringify(text)}`,
  });
}

// A button showing the text wins over one that only carries it as its accessible name (the
// profile dialog's backdrop is also named "Закрыть").
const FIND_BUTTON = `const name = arguments[0];
  const buttons = [...document.querySelectorAll("button")].filter((b) => !b.disabled);
  return buttons.find((b) => b.textContent.trim() === name)
    ?? buttons.find((b) => b.getAttribute("aria-label") === name) ?? null;`;

/** Clicks the enabled button whose visible text or accessible name is exactly `name`. */
export async function clickButton(app, name, { timeout = 10000 } = {}) {
  const button = await app.waitFor(() => app.executeScript(FIND_BUTTON, name), {
    timeout,
    message: `no enabled button ${JSON.stringify(name)}`,
  });
  return app.click(button[ELEMENT_KEY]);
}

/** Whether a button named `name` is shown and enabled right now. */
export const hasButton = async (app, name) => Boolean(await app.executeScript(FIND_BUTTON, name));

/** Types into the input labelled `label` (its label text, aria-label or placeholder). */
export async function typeInto(app, label, text) {
  const input = await app.executeScript(
    `const label = arguments[0];
     const byLabel = [...document.querySelectorAll("label")].find((l) => l.firstElementChild?.textContent.trim() === label);
     return byLabel?.querySelector("input")
       ?? document.querySelector('input[aria-label="' + label + '"], input[placeholder="' + label + '"]');`,
    label,
  );
  if (!input) throw new Error(`no input labelled ${JSON.stringify(label)}`);
  return app.typeInto(input[ELEMENT_KEY], text);
}

/** The toast shown now, or null. */
export const toastText = (app) =>
  app.executeScript(`const t = document.querySelector('[role="status"]'); return t ? t.textContent : null;`);

export async function waitForToast(app, text, timeout = 20000) {
  const seen = new Set();
  try {
    return await app.waitFor(
      async () => {
        const shown = await toastText(app);
        if (shown) seen.add(shown);
        return shown === text;
      },
      { timeout, message: `no toast ${JSON.stringify(text)}` },
    );
  } catch (error) {
    error.message += `; toasts seen: ${JSON.stringify([...seen])}`;
    throw error;
  }
}

export async function screenshot(app, name, { top = true } = {}) {
  if (top) await app.executeScript("window.scrollTo(0, 0)");
  await sleep(900); // let the cross-fades and transitions finish
  // Under Xvfb the first snapshot after a change can show an older frame; the second is current.
  await app.screenshot(path.join(SCREENSHOTS, name));
  await sleep(400);
  return app.screenshot(path.join(SCREENSHOTS, name));
}
