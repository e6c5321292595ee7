// The window and the page it serves: size limits, title, the embedded files under nk://app.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launch, PAGE_URL } from "./harness.mjs";

describe("launcher window", () => {
  let app;
  before(async () => {
    app = await launch();
    await app.waitForPage();
  });
  after(() => app?.close());

  test("opens at an inner size of 1100 x 720 with the launcher's title", async () => {
    assert.deepEqual(await app.innerSize(), { width: 1100, height: 720 });
    assert.match(app.xprop("_NET_WM_NAME"), /= "Norvex Kaelis"/);
  });

  test("shows the page's icon as the window's icon", async () => {
    // The icon is set once the page is on its way; its first image is 256 x 256.
    await app.waitFor(() => /= 256 x 256/.test(app.xprop("-f", "_NET_WM_ICON", "32c", " = $0 x $1\n", "_NET_WM_ICON")), {
      message: "the window has no 256 x 256 icon",
    });
  });

  test("tells the window manager its minimum size and no maximum", async () => {
    const hints = app.xprop("WM_NORMAL_HINTS");
    assert.match(hints, /program specified minimum size: 960 by 600/);
    assert.doesNotMatch(hints, /maximum size/);
  });

  test("cannot be made smaller than 960 x 600 but can grow", async () => {
    await app.setWindowRect({ width: 500, height: 300 });
    await app.waitFor(async () => {
      const { width, height } = await app.innerSize();
      return width === 960 && height === 600;
    }, { message: "the window did not stop at its minimum size" });

    await app.setWindowRect({ width: 1500, height: 900 });
    await app.waitFor(async () => {
      const { width, height } = await app.innerSize();
      return width === 1500 && height === 900;
    }, { message: "the window did not grow" });
    await app.setWindowRect({ width: 1100, height: 720 });
  });

  test("shows the page from the launcher's own origin", async () => {
    assert.equal(await app.url(), PAGE_URL);
    const page = await app.executeScript(
      "return { origin: location.origin, protocol: location.protocol, charset: document.characterSet, launcher: window.__NK_LAUNCHER__ }",
    );
    assert.deepEqual(page, { origin: "nk://app", protocol: "nk:", charset: "UTF-8", launcher: true });
  });

  test("serves every file the page refers to with a content type that suits it", async () => {
    const served = await app.settle(`(async () => {
      const urls = [...document.querySelectorAll("script[src], link[href]")]
        .map((e) => e.src || e.href).filter((u) => u.startsWith("nk://app/"));
      const out = [];
      for (const url of urls) {
        const response = await fetch(url);
        out.push({ path: new URL(url).pathname, status: response.status,
                   type: response.headers.get("content-type"), size: (await response.text()).length });
      }
      return out;
    })()`);
    assert.ok(served.ok, JSON.stringify(served));
    const files = served.ok;
    assert.ok(files.some((f) => f.path.endsWith(".js")), `the page loads a script: ${JSON.stringify(files)}`);
    const expected = { ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
    for (const file of files) {
      assert.equal(file.status, 200, file.path);
      assert.ok(file.size > 0, file.path);
      const extension = file.path.slice(file.path.lastIndexOf("."));
      if (expected[extension]) assert.ok(file.type.startsWith(expected[extension]), `${file.path}: ${file.type}`);
    }
  });

  test("answers a path that is not embedded with the page itself", async () => {
    const bodies = await app.settle(`Promise.all(["/index.html", "/no/such/file.js", "/settings"].map(
      (p) => fetch(p).then(async (r) => ({ status: r.status, type: r.headers.get("content-type"), body: await r.text() }))))`);
    const [index, missing, route] = bodies.ok;
    assert.ok(index.body.includes("<html") || index.body.includes("<!doctype"), "index.html is HTML");
    assert.ok(index.type.startsWith("text/html"), index.type);
    assert.deepEqual(missing, index);
    assert.deepEqual(route, index);

    await app.navigate("nk://app/some/deep/route");
    await app.waitFor(() => app.executeScript("return document.readyState === 'complete'"));
    assert.equal(await app.url(), "nk://app/some/deep/route");
    assert.equal(await app.executeScript("return window.__NK_LAUNCHER__"), true);
    assert.equal(await app.title(), "Norvex Kaelis");
    await app.navigate(PAGE_URL);
    await app.waitForPage();
  });
});
