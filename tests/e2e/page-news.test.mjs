// The server's news in the real window: nk-devserver publishes news.json signed with the
// development key, and the development launcher (which pins that key) shows it on Home.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { deflateSync } from "node:zlib";

import { BIN_DIR } from "./harness.mjs";
import { DEMO_EXE, demoClientCopy, launchWith, screenshot, settingsFor, startDevServer, waitForText } from "./page-support.mjs";

const DEV_LAUNCHER = path.join(BIN_DIR, "norvex-kaelis-dev");
const DEV_KEY = path.join(BIN_DIR, "..", "dev-manifest.key");
const missing = !existsSync(DEV_LAUNCHER) || !existsSync(DEV_KEY);

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "ascii");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
/** A 16:9 RGB picture, violet to cyan from left to right. */
function gradientPng(width = 320, height = 180) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const t = x / (width - 1);
      rows.set([Math.round(124 + (0 - 124) * t), Math.round(58 + (229 - 58) * t), 237 + Math.round(18 * t)], y * (width * 3 + 1) + 1 + x * 3);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

describe("news on Home", { skip: missing && "norvex-kaelis-dev is not built" }, () => {
  const folder = mkdtempSync(path.join(tmpdir(), "nk-page-news-"));
  let client;
  after(() => {
    client?.cleanup();
    rmSync(folder, { recursive: true, force: true });
  });

  test("a signed news file's title, text and picture show in the carousel", async () => {
    mkdirSync(path.join(folder, "news"));
    writeFileSync(path.join(folder, "news", "patch.png"), gradientPng());
    const news = {
      items: [
        {
          title: "Патч 5.2: Сумеречные копи",
          text: "Сервер будет недоступен 10 января с 10:00 до 12:00 МСК.",
          date: "2027-01-10",
          link: "https://forum.example/patch-5-2",
          picture: "news/patch.png",
        },
      ],
    };
    writeFileSync(path.join(folder, "news.json"), JSON.stringify(news));
    client = demoClientCopy();
    const server = await startDevServer({
      client: client.dir,
      args: ["--sign", DEV_KEY, "--news", path.join(folder, "news.json")],
    });
    const app = await launchWith(settingsFor(server.url, { clientDir: client.dir, gameExe: DEMO_EXE }), {
      binary: DEV_LAUNCHER,
    });
    try {
      await waitForText(app, "Патч 5.2: Сумеречные копи", 30000);
      await waitForText(app, "10.01.2027 · Сервер будет недоступен");
      const shown = await app.executeScript(
        `return [...document.querySelectorAll("img")].find((i) => i.classList.contains("opacity-100"))?.src ?? ""`,
      );
      assert.match(shown, /^data:image\/png;base64,/);
      const caption = await app.executeScript(`return document.querySelector('[data-testid="slide-caption"]').innerText`);
      assert.doesNotMatch(caption, /Клиент и патчи в одном окне/, "the built-in slides gave way to the news");
      await waitForText(app, "Клиент соответствует manifest.", 30000);
      await screenshot(app, "home-news-1100x720.png");
    } finally {
      await app.close();
      await server.stop();
    }
  });
});
