// Drives the real launcher window for end-to-end tests: a private Xvfb display, WebKitWebDriver
// on a free loopback port, and the launcher started by the driver with --automation in an
// isolated home (its own XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and HOME in a temporary folder).
//
//   import { launch } from "./harness.mjs";
//   const app = await launch({ prepare: ({ configDir, dataDir }) => registerUrlRecorder({ configDir, dataDir, log }) });
//   await app.waitForPage();
//   const button = await app.findByText("Играть");
//   await app.click(button);
//   await app.close();
//
// Needs Xvfb, WebKitWebDriver, xprop and xdotool (Debian: xvfb, webkit2gtk-driver, x11-utils,
// xdotool); no npm packages.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { encodePng } from "./png.mjs";
import { cropXwd } from "./xwd.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = process.env.NK_SOURCE_DIR ?? path.resolve(here, "../..");
export const BIN_DIR = process.env.NK_BIN_DIR ?? path.join(SOURCE_DIR, "build", "bin");
export const LAUNCHER = path.join(BIN_DIR, "norvex-kaelis");
export const PAGE_URL = "nk://app/index.html";

export const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
export const KEYS = { shift: "\uE008", control: "\uE009", alt: "\uE00A", meta: "\uE03D" };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class WebDriverError extends Error {
  constructor(method, route, status, value) {
    super(`${method} ${route}: ${status} ${value?.error ?? ""}: ${value?.message ?? JSON.stringify(value)}`);
    this.error = value?.error;
    this.detail = value?.message;
  }
}

// A free TCP port on loopback (asked of the system, then released for the driver to take).
async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts Xvfb on a display number it picks itself (-displayfd) and answers ":N", with the
// screen kept as a file in `fbdir` for pictures of what it shows.
async function startXvfb() {
  const fbdir = mkdtempSync(path.join(tmpdir(), "nk-e2e-screen-"));
  const args = ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-fbdir", fbdir, "-nolisten", "tcp", "-noreset"];
  const xvfb = spawn("Xvfb", args, {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let stderr = "";
  xvfb.stderr.on("data", (chunk) => (stderr += chunk));
  const display = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start:\n${stderr}`)), 15000);
    xvfb.stdio[3].on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) {
        clearTimeout(timer);
        resolve(`:${out.trim()}`);
      }
    });
    xvfb.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited with ${code}:\n${stderr}`));
    });
  });
  xvfb.removeAllListeners("exit");
  xvfb.once("exit", () => rmSync(fbdir, { recursive: true, force: true }));
  return { process: xvfb, display, screenFile: path.join(fbdir, "Xvfb_screen0") };
}

function stopProcess(child, { group = false } = {}) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      try {
        group ? process.kill(-child.pid, "SIGKILL") : child.kill("SIGKILL");
      } catch {}
    }, 3000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    try {
      group ? process.kill(-child.pid, "SIGTERM") : child.kill("SIGTERM");
    } catch {
      clearTimeout(timer);
      resolve();
    }
  });
}

export class Launcher {
  constructor({ root, xvfb, driver, driverUrl, env, binary = LAUNCHER }) {
    this.root = root;
    this.binary = binary;
    this.xvfb = xvfb;
    this.driver = driver;
    this.driverUrl = driverUrl;
    this.env = env;
    this.display = xvfb.display;
    this.configDir = env.XDG_CONFIG_HOME;
    this.dataDir = env.XDG_DATA_HOME;
    this.stateDir = env.XDG_STATE_HOME;
    this.homeDir = env.HOME;
    this.sessionId = null;
    this.driverLog = "";
    this.answeredDialogs = new Set();
    this.mainWindowId = null;
  }

  // One WebDriver command; answers its `value`, throws WebDriverError on an error answer.
  async command(method, route, body) {
    const url = `${this.driverUrl}${route.replace(":session", this.sessionId)}`;
    const response = await fetch(url, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const payload = await response.json().catch(() => ({}));
    if (!response.ok) throw new WebDriverError(method, route, response.status, payload.value);
    return payload.value;
  }

  async createSession(args) {
    const value = await this.command("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: this.binary, args: ["--automation", ...args] },
        },
      },
    });
    this.sessionId = value.sessionId;
    return value;
  }

  // --- page and navigation
  navigate(url) {
    return this.command("POST", "/session/:session/url", { url });
  }
  url() {
    return this.command("GET", "/session/:session/url");
  }
  title() {
    return this.command("GET", "/session/:session/title");
  }
  // Waits until the launcher's page is loaded (its document complete, on the nk scheme).
  async waitForPage(timeout = 20000) {
    await this.waitFor(
      () =>
        this.executeScript(
          "return document.readyState === 'complete' && location.href.startsWith('nk://app/') ? location.href : null",
        ),
      { timeout, message: "the launcher's page did not load" },
    );
  }

  // --- scripts
  executeScript(script, ...args) {
    return this.command("POST", "/session/:session/execute/sync", { script, args });
  }
  // `script` ends by calling arguments[arguments.length - 1](value).
  executeAsync(script, ...args) {
    return this.command("POST", "/session/:session/execute/async", { script, args });
  }
  // Awaits the promise the page-side expression makes; answers {ok: value} or {err: reason}.
  // A rejection with an Error gives {err: {message, name}}, with a plain value that value.
  settle(expression, ...args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       Promise.resolve().then(() => (${expression}))
         .then((ok) => done({ ok: ok === undefined ? null : ok }),
               (err) => done({ err: err instanceof Error ? { name: err.name, message: err.message } : err }));`,
      ...args,
    );
  }

  // --- elements
  async findCss(selector) {
    const value = await this.command("POST", "/session/:session/element", { using: "css selector", value: selector });
    return value[ELEMENT_KEY];
  }
  async findAllCss(selector) {
    const value = await this.command("POST", "/session/:session/elements", { using: "css selector", value: selector });
    return value.map((v) => v[ELEMENT_KEY]);
  }
  // The innermost element whose own text contains `text` (waits up to `timeout` for it).
  async findByText(text, { timeout = 10000 } = {}) {
    const literal = text.includes("'") ? `concat('${text.split("'").join(`', "'", '`)}')` : `'${text}'`;
    const xpath = `//*[text()[contains(normalize-space(.), ${literal})]]`;
    return this.waitFor(
      async () => {
        try {
          const value = await this.command("POST", "/session/:session/element", { using: "xpath", value: xpath });
          return value[ELEMENT_KEY];
        } catch (error) {
          if (error.error === "no such element") return null;
          throw error;
        }
      },
      { timeout, message: `no element shows the text ${JSON.stringify(text)}` },
    );
  }
  click(element) {
    return this.command("POST", `/session/:session/element/${element}/click`, {});
  }
  async typeInto(element, text, { clear = true } = {}) {
    if (clear) await this.command("POST", `/session/:session/element/${element}/clear`, {});
    return this.command("POST", `/session/:session/element/${element}/value`, { text });
  }
  textOf(element) {
    return this.command("GET", `/session/:session/element/${element}/text`);
  }
  attributeOf(element, name) {
    return this.command("GET", `/session/:session/element/${element}/attribute/${name}`);
  }
  // Raw WebDriver actions (key and pointer sequences), released afterwards.
  async performActions(actions) {
    await this.command("POST", "/session/:session/actions", { actions });
    await this.command("DELETE", "/session/:session/actions");
  }
  // A primary-button click on `element` while a modifier is held: KEYS.control, KEYS.shift...
  clickWith(element, modifier) {
    return this.performActions([
      // The key is let go a tick after the button: within one tick the keyboard's action goes
      // first, and the click (at the button's release) would find the key already up.
      {
        type: "key", id: "keyboard",
        actions: [{ type: "keyDown", value: modifier }, { type: "pause" }, { type: "pause" }, { type: "pause" }, { type: "keyUp", value: modifier }],
      },
      {
        type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
        actions: [
          { type: "pause" },
          { type: "pointerMove", origin: { [ELEMENT_KEY]: element }, x: 0, y: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ]);
  }

  // --- waiting
  // Calls `probe` until it answers something truthy (answered), or fails after `timeout` ms.
  async waitFor(probe, { timeout = 10000, interval = 100, message = "condition not met" } = {}) {
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        const value = await probe();
        if (value) return value;
        last = value;
      } catch (error) {
        last = error;
      }
      if (Date.now() > deadline) {
        throw new Error(`${message} within ${timeout} ms (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
      }
      await sleep(interval);
    }
  }

  // --- window
  // A PNG picture of the launcher's window as the display shows it, dialogs over it included.
  // Taken from the screen rather than through WebDriver, whose snapshot of a web view that
  // paints without the GPU never arrives.
  async picture() {
    const id = await this.waitFor(() => this.nativeWindowId(), { message: "no launcher window to take a picture of" });
    const geometry = Object.fromEntries(
      this.xdotool("getwindowgeometry", "--shell", String(Number(id)))
        .trim()
        .split("\n")
        .map((line) => line.split("="))
        .map(([key, value]) => [key, Number(value)]),
    );
    const rect = { x: geometry.X, y: geometry.Y, width: geometry.WIDTH, height: geometry.HEIGHT };
    return encodePng(cropXwd(readFileSync(this.xvfb.screenFile), rect));
  }
  async screenshot(file) {
    const png = await this.picture();
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, png);
    return file;
  }
  windowRect() {
    return this.command("GET", "/session/:session/window/rect");
  }
  setWindowRect(rect) {
    return this.command("POST", "/session/:session/window/rect", rect);
  }
  maximize() {
    return this.command("POST", "/session/:session/window/maximize", {});
  }
  // The launcher's main window on the display: its X window id ("0x..."), or null. It is the
  // launcher's visible window that is no dialog's (WM_TRANSIENT_FOR); GDK's own leader window
  // with the same name is never mapped.
  nativeWindowId() {
    if (this.mainWindowId) return this.mainWindowId;
    let ids;
    try {
      ids = this.xdotool("search", "--onlyvisible", "--class", "norvex-kaelis").trim().split("\n").filter(Boolean);
    } catch {
      return null;  // xdotool fails when nothing matches
    }
    for (const id of ids) {
      const hex = `0x${Number(id).toString(16)}`;
      const transient = execFileSync("xprop", ["-display", this.display, "-id", hex, "WM_TRANSIENT_FOR"], { encoding: "utf8" });
      if (!transient.includes("window id")) return (this.mainWindowId = hex);
    }
    return null;
  }
  // Properties of the native window as xprop prints them (WM_NAME, WM_NORMAL_HINTS, ...).
  xprop(...properties) {
    const id = this.nativeWindowId();
    if (!id) throw new Error("the launcher has no window on the display");
    return execFileSync("xprop", ["-display", this.display, "-id", id, ...properties], { encoding: "utf8" });
  }

  // Runs xdotool on the launcher's display (keyboard input for native dialogs).
  xdotool(...args) {
    return execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: this.display }, encoding: "utf8" });
  }
  // Waits for a visible window of the launcher besides the main one (a native dialog) that was
  // not answered yet, and answers its id.
  async waitForDialog({ timeout = 10000 } = {}) {
    const main = parseInt(this.nativeWindowId(), 16);
    return this.waitFor(
      () => {
        const ids = this.xdotool("search", "--onlyvisible", "--class", "norvex-kaelis").trim().split("\n");
        return ids.map(Number).find((id) => id && id !== main && !this.answeredDialogs.has(id)) ?? null;
      },
      { timeout, message: "no dialog opened" },
    );
  }
  // Answers a file chooser: types `location` (absolute, or relative to the folder it shows) into
  // its location field, then presses keys, e.g. answerFileDialog(id, "bin/game", "Return");
  // a null location only presses the keys ("Escape" cancels).
  async answerFileDialog(id, location, ...keys) {
    this.answeredDialogs.add(id);
    this.xdotool("windowfocus", "--sync", String(id));
    await sleep(700);  // a freshly mapped dialog drops the first keys until it has settled
    if (location) {
      // A typed "/" opens the location field in every view (also "Recent", where Ctrl+L would
      // not accept the typed folder); a relative location needs Ctrl+L, or typing searches.
      let rest = location;
      if (location.startsWith("/")) {
        this.xdotool("type", "/");
        rest = location.slice(1);
      } else {
        this.xdotool("key", "ctrl+l");
      }
      await sleep(400);  // until the field is shown
      // At once: keys typed slowly race the field's own completion of folder names.
      this.xdotool("type", "--delay", "0", rest);
    }
    await sleep(300);  // the file chooser completes the typed location as it goes
    for (const key of keys) this.xdotool("key", key);
  }

  // The process id of the launcher the driver started, or null once it has ended.
  launcherPid() {
    for (const entry of readdirSync("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      let stat;
      try {
        stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      } catch {
        continue;
      }
      // pid (comm) state ppid ...: comm may hold spaces, so split after its closing parenthesis.
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const [state, ppid] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (comm === "norvex-kaelis" && Number(ppid) === this.driver.pid && state !== "Z") return Number(entry);
    }
    return null;
  }

  // The page's own view of its size: the web view's inner size.
  innerSize() {
    return this.executeScript("return { width: window.innerWidth, height: window.innerHeight }");
  }

  // Ends the session (closing the launcher) and everything the harness started.
  async close() {
    if (this.sessionId) {
      try {
        await this.command("DELETE", "/session/:session");
      } catch {}
      this.sessionId = null;
    }
    await stopProcess(this.driver, { group: true });
    await stopProcess(this.xvfb.process);
    if (!process.env.NK_E2E_KEEP) rmSync(this.root, { recursive: true, force: true });
  }
}

// Makes a recorder the isolated home's default handler of the addresses the launcher may hand
// to the system (http, https, mailto, tel): each address it is started with is appended to
// `log` as one line, so tests watch the real opener path without a browser.
export function registerUrlRecorder({ configDir, dataDir, log }) {
  const apps = path.join(dataDir, "applications");
  mkdirSync(apps, { recursive: true });
  mkdirSync(configDir, { recursive: true });
  const recorder = path.join(apps, "nk-url-recorder.sh");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const schemes = ["http", "https", "mailto", "tel"].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    path.join(apps, "nk-url-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=URL recorder\nExec=${recorder} %u\nMimeType=${schemes.join(";")};\nNoDisplay=true\n`,
  );
  writeFileSync(
    path.join(configDir, "mimeapps.list"),
    `[Default Applications]\n${schemes.map((s) => `${s}=nk-url-recorder.desktop`).join("\n")}\n`,
  );
}

// Starts a display, the driver and a session of the launcher. `env` adds to (or, with an
// undefined value, removes from) the launcher's environment; `args` follow --automation;
// `prepare({root, configDir, dataDir, stateDir, homeDir})` may fill the isolated folders before the start;
// `binary` names another build of the launcher (default norvex-kaelis).
export async function launch({ env = {}, args = [], prepare, binary = LAUNCHER } = {}) {
  if (!existsSync(binary)) throw new Error(`${binary} is not built`);
  const root = mkdtempSync(path.join(tmpdir(), "nk-e2e-"));
  const isolated = {
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_STATE_HOME: path.join(root, "state"),
    HOME: path.join(root, "home"),
  };
  for (const dir of Object.values(isolated)) mkdirSync(dir, { recursive: true });
  if (prepare) {
    await prepare({
      root,
      configDir: isolated.XDG_CONFIG_HOME,
      dataDir: isolated.XDG_DATA_HOME,
      stateDir: isolated.XDG_STATE_HOME,
      homeDir: isolated.HOME,
    });
  }

  let xvfb;
  let driver;
  try {
    xvfb = await startXvfb();
    const childEnv = { ...process.env, ...isolated, DISPLAY: xvfb.display };
    delete childEnv.WAYLAND_DISPLAY;
    delete childEnv.DBUS_SESSION_BUS_ADDRESS;
    delete childEnv.XDG_RUNTIME_DIR;
    // Software rendering only: Xvfb has no GPU.
    childEnv.LIBGL_ALWAYS_SOFTWARE = "1";
    for (const [key, value] of Object.entries(env)) {
      if (value === undefined) delete childEnv[key];
      else childEnv[key] = String(value);
    }

    const port = await freePort();
    driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local"], {
      env: childEnv,
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    const app = new Launcher({ root, xvfb, driver, driverUrl: `http://127.0.0.1:${port}`, env: childEnv, binary });
    const keep = (chunk) => (app.driverLog = (app.driverLog + chunk).slice(-20000));
    driver.stdout.on("data", keep);
    driver.stderr.on("data", keep);

    await app.waitFor(
      async () => {
        if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${app.driverLog}`);
        const status = await app.command("GET", "/status").catch(() => null);
        return status?.ready;
      },
      { timeout: 15000, message: "WebKitWebDriver did not start" },
    );
    await app.createSession(args);
    return app;
  } catch (error) {
    await stopProcess(driver, { group: true });
    await stopProcess(xvfb?.process);
    rmSync(root, { recursive: true, force: true });
    throw error;
  }
}
