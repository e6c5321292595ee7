// Links that leave the launcher: which reach the system's default handler (the opener) and
// which do nothing; the window itself never leaves its page.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";

import { KEYS, launch, PAGE_URL, registerUrlRecorder } from "./harness.mjs";

describe("links and the URL opener", () => {
  let app;
  let logDir;
  let opened;
  let marker = 0;

  const openedLines = () => {
    try {
      return readFileSync(opened, "utf8").split("\n").filter(Boolean);
    } catch {
      return [];
    }
  };
  // What the opener received since the last call. A marker sent through the opener after the
  // action proves every message before it was handled.
  const openedSince = (() => {
    let seen = 0;
    return async () => {
      const token = `https://marker.test/${++marker}`;
      await app.executeScript("window.webkit.messageHandlers.opener.postMessage(arguments[0])", token);
      await app.waitFor(() => openedLines().includes(token), { message: `the opener did not log ${token}` });
      const lines = openedLines();
      const fresh = lines.slice(seen, lines.indexOf(token));
      seen = lines.length;
      return fresh;
    };
  })();

  // A link laid over the page's own content, so the click reaches it.
  const addLink = async (attributes, { preventDefault = false } = {}) => {
    await app.executeScript(
      `document.getElementById("nk-test-link")?.remove();
       const a = document.createElement("a");
       a.id = "nk-test-link";
       a.textContent = "test link";
       for (const [k, v] of Object.entries(arguments[0])) a.setAttribute(k, v);
       a.style.cssText = "position:fixed;left:10px;top:10px;z-index:2147483647;padding:20px;background:#fff;color:#000";
       if (arguments[1]) a.addEventListener("click", (e) => e.preventDefault());
       document.body.appendChild(a);`,
      attributes,
      preventDefault,
    );
    return app.findCss("#nk-test-link");
  };

  before(async () => {
    logDir = mkdtempSync(path.join(tmpdir(), "nk-opener-"));
    opened = path.join(logDir, "opened.log");
    app = await launch({ prepare: ({ configDir, dataDir }) => registerUrlRecorder({ configDir, dataDir, log: opened }) });
    await app.waitForPage();
  });
  beforeEach(async () => {
    if ((await app.url()) !== PAGE_URL) {
      await app.navigate(PAGE_URL);
      await app.waitForPage();
    }
    await openedSince();
  });
  after(async () => {
    await app?.close();
    rmSync(logDir, { recursive: true, force: true });
  });

  test("clicked links: the browser gets web, mail and phone addresses, the window stays", async () => {
    const cases = [
      { name: "target=_blank https", link: { href: "https://example.com/news?x=1", target: "_blank" }, opens: "https://example.com/news?x=1" },
      { name: "target=_blank http", link: { href: "http://example.com/", target: "_blank" }, opens: "http://example.com/" },
      { name: "target=_blank mailto", link: { href: "mailto:support@example.com", target: "_blank" }, opens: "mailto:support@example.com" },
      { name: "target=_blank tel", link: { href: "tel:+70000000000", target: "_blank" }, opens: "tel:+70000000000" },
      { name: "target=_blank file", link: { href: "file:///etc/hostname", target: "_blank" }, opens: null },
      { name: "target=_blank nk page", link: { href: "nk://app/other", target: "_blank" }, opens: null },
      { name: "handled by the page", link: { href: "https://example.com/mine", target: "_blank" }, preventDefault: true, opens: null },
      // Not for the opener script (no target, no modifier); the window refuses to leave its
      // page and hands the followed web address to the browser instead.
      { name: "plain https link", link: { href: "https://example.com/plain" }, opens: "https://example.com/plain" },
    ];
    for (const c of cases) {
      const link = await addLink(c.link, { preventDefault: c.preventDefault });
      await app.click(link);
      assert.deepEqual(await openedSince(), c.opens ? [c.opens] : [], c.name);
      assert.equal(await app.url(), PAGE_URL, `${c.name}: the window stayed on its page`);
      assert.deepEqual(await app.command("GET", "/session/:session/window/handles").then((h) => h.length), 1, c.name);
    }
  });

  test("Ctrl or Shift makes any web link go to the browser", async () => {
    for (const [name, key] of [["ctrl", KEYS.control], ["shift", KEYS.shift]]) {
      const link = await addLink({ href: `https://example.com/${name}` });
      await app.clickWith(link, key);
      assert.deepEqual(await openedSince(), [`https://example.com/${name}`], name);
      assert.equal(await app.url(), PAGE_URL, name);
    }
  });

  test("an in-page link stays inside the page", async () => {
    const link = await addLink({ href: "#section" });
    await app.click(link);
    await app.waitFor(async () => (await app.url()) === `${PAGE_URL}#section`);
    assert.deepEqual(await openedSince(), []);
  });

  test("the page's own calls open only web, mail and phone addresses", async () => {
    const addresses = [
      ["https://norvexkaelis.example/forgot-password", true],
      ["HTTPS://EXAMPLE.COM/Upper", true],
      ["mailto:a@example.com?subject=%D0%9F", true],
      ["tel:+1-555", true],
      ["file:///etc/passwd", false],
      ["javascript:alert(1)", false],
      ["ftp://example.com/", false],
      ["nk://app/index.html", false],
      ["https://example.com/\nsecond-line", false],
      ["", false],
    ];
    for (const [url] of addresses) {
      await app.executeScript("window.webkit.messageHandlers.opener.postMessage(arguments[0])", url);
    }
    await app.executeScript("window.webkit.messageHandlers.opener.postMessage(42)");
    assert.deepEqual(await openedSince(), addresses.filter(([, ok]) => ok).map(([url]) => url));
  });

  test("no frame or new window leaves the page", async () => {
    const handles = await app.command("GET", "/session/:session/window/handles");
    const state = await app.settle(`new Promise((resolve) => {
      const frame = document.createElement("iframe");
      frame.src = "https://example.com/framed";
      document.body.appendChild(frame);
      const popup = window.open("https://example.com/popup");
      setTimeout(() => {
        let frameLocation;
        try { frameLocation = frame.contentWindow.location.href; } catch (e) { frameLocation = "foreign: " + e.message; }
        frame.remove();
        resolve({ popup: popup === null, frameLocation });
      }, 1000);
    })`);
    assert.deepEqual(state.ok, { popup: true, frameLocation: "about:blank" });
    assert.deepEqual(await app.command("GET", "/session/:session/window/handles"), handles);
    assert.deepEqual(await openedSince(), []);
    assert.equal(await app.url(), PAGE_URL);
  });

  test("only the launcher's page may use the opener", async () => {
    await app.navigate("about:blank");
    await app.waitFor(async () => (await app.url()) === "about:blank");
    await app.executeScript("window.webkit.messageHandlers.opener.postMessage('https://example.com/from-blank')");
    await app.navigate(PAGE_URL);
    await app.waitForPage();
    assert.deepEqual(await openedSince(), []);
  });
});
