// @vitest-environment node
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { httpsFailureText, loginAccount, registerAccount } from "./account";
import { requestServerStatus } from "./serverStatus";
import { DEFAULT_SETTINGS, type PageSettings } from "./settings";

interface Seen { method?: string; url?: string; type?: string; body: string }
const seen: Seen[] = [];

// path -> [status, content type, body]
const routes: Record<string, [number, string, string]> = {
  "/ok/status": [200, "application/json", '{"online":true,"db":false}'],
  "/down/status": [503, "application/json", '{"online":true}'],
  "/html/status": [200, "text/html", "<html>maintenance</html>"],
  "/ok/login": [401, "application/json", '{"success":false,"message":"Неверный пароль"}'],
  "/html/login": [200, "text/html", "<html>oops</html>"],
  "/null/register": [200, "application/json", "null"],
  "/ok/register": [201, "application/json", '{"success":true,"message":"Готово"}'],
};

let server: Server;
let origin = "";

function handle(req: IncomingMessage, res: ServerResponse) {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    seen.push({ method: req.method, url: req.url, type: req.headers["content-type"], body });
    const [status, type, text] = routes[req.url ?? ""] ?? [404, "text/plain", "no"];
    res.writeHead(status, { "Content-Type": type });
    res.end(text);
  });
}

beforeAll(async () => {
  server = createServer(handle);
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

const at = (base: string): PageSettings => ({ ...DEFAULT_SETTINGS, api_base_url: base });

async function refusedOrigin(): Promise<string> {
  const probe = createServer();
  await new Promise<void>((r) => probe.listen(0, "127.0.0.1", r));
  const port = (probe.address() as AddressInfo).port;
  await new Promise<void>((r) => probe.close(() => r()));
  return `http://127.0.0.1:${port}`;
}

describe("requestServerStatus", () => {
  it("returns the parsed document, with or without a trailing slash", async () => {
    seen.length = 0;
    await expect(requestServerStatus(at(`${origin}/ok`), false)).resolves.toEqual({ online: true, db: false });
    await expect(requestServerStatus(at(`${origin}/ok/`), false)).resolves.toEqual({ online: true, db: false });
    expect(seen.map((s) => [s.method, s.url])).toEqual([["GET", "/ok/status"], ["GET", "/ok/status"]]);
  });

  it.each([
    // Only one trailing slash is dropped.
    ["a base with two slashes", "/ok//", "/ok//status", { kind: "http", text: "Сервер ответил ошибкой (HTTP 404)" }],
    ["HTTP 503", "/down", "/down/status", { kind: "http", text: "Сервер ответил ошибкой (HTTP 503)" }],
    ["an HTML body", "/html", "/html/status", { kind: "http", text: "Сервер прислал непонятный ответ" }],
  ])("fails on %s with the cause", async (_n, base, asked, failure) => {
    seen.length = 0;
    await expect(requestServerStatus(at(origin + base), false)).rejects.toEqual(failure);
    expect(seen[0].url).toBe(asked);
  });

  it("fails as no connection when the connection is refused and the back end is not asked", async () => {
    await expect(requestServerStatus(at(await refusedOrigin()), false)).rejects.toEqual({
      kind: "no_network",
      text: "Нет связи с сервером",
    });
  });
});

describe("loginAccount and registerAccount", () => {
  it("posts the login body as JSON and hands back a 401 answer unchanged", async () => {
    seen.length = 0;
    await expect(loginAccount(at(`${origin}/ok/`), "ann", "p@ss \"x\"")).resolves.toEqual({
      success: false,
      message: "Неверный пароль",
    });
    expect(seen[0]).toEqual({
      method: "POST",
      url: "/ok/login",
      type: "application/json",
      body: '{"login":"ann","password":"p@ss \\"x\\""}',
    });
  });

  it("posts the registration body with its five members in order", async () => {
    seen.length = 0;
    const form = { login: " ann", email: "a@b", password: "1", password_repeat: "2", accept_rules: true };
    await expect(registerAccount(at(`${origin}/ok`), form)).resolves.toEqual({ success: true, message: "Готово" });
    expect(seen[0].body).toBe('{"login":" ann","email":"a@b","password":"1","password_repeat":"2","accept_rules":true}');
  });

  it("turns a non-JSON body into an empty object and a JSON null into Ошибка", async () => {
    await expect(loginAccount(at(`${origin}/html`), "a", "b")).resolves.toEqual({});
    const form = { login: "", email: "", password: "", password_repeat: "", accept_rules: false };
    await expect(registerAccount(at(`${origin}/null`), form)).resolves.toEqual({ success: false, message: "Ошибка" });
  });

  it("never rejects when the connection is refused", async () => {
    const dead = at(await refusedOrigin());
    const failed = { success: false, message: httpsFailureText };
    await expect(loginAccount(dead, "a", "b")).resolves.toEqual(failed);
    const form = { login: "", email: "", password: "", password_repeat: "", accept_rules: false };
    await expect(registerAccount(dead, form)).resolves.toEqual(failed);
  });
});
