import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { STATUS_REFRESH_MS } from "./serverStatus";
import { installFakeLauncher, settle, type FakeLauncher } from "./testing/fakeLauncher";
import { settingsRecord } from "./testing/settingsRecord";

const record = settingsRecord({ apiBaseUrl: "https://acc.test/api/" });

type Route = (init?: RequestInit) => Response | Promise<Response>;
let routes: Record<string, Route>;
let fake: FakeLauncher;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

beforeEach(() => {
  routes = { "https://acc.test/api/status": () => json({ online: true }) };
  vi.stubGlobal("fetch", vi.fn(async (url: string, init?: RequestInit) => {
    const route = routes[url];
    if (!route) throw new TypeError("Load failed");
    return route(init);
  }));
  fake = installFakeLauncher({
    get_config: () => record,
    save_config: () => null,
    quick_check_client: () => ({ totalFiles: 10, ok: 7, missing: 2, modified: 1, bytesToDownload: 5, message: null }),
  });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.unstubAllGlobals();
});

describe("frame", () => {
  it("shows only the loading view until the settings arrive, then the frame", async () => {
    let answer: (v: unknown) => void = () => undefined;
    fake.handlers.get_config = () => new Promise((r) => (answer = r));
    const pending: ((r: Response) => void)[] = [];
    routes["https://acc.test/api/status"] = () => new Promise((r) => pending.push(r));
    render(<App />);
    await settle();
    expect(screen.getByText("Загрузка…")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Профиль" })).toBeNull();
    answer(record);
    await screen.findByRole("button", { name: "Настройки лаунчера" });
    expect(screen.getByText("Сервер оффлайн")).toBeTruthy();
    // One request for the header and the home screen alike: they never disagree.
    await waitFor(() => expect(pending).toHaveLength(1));
    await settle();
    expect(pending).toHaveLength(1);
    expect(screen.getByText("Сервер оффлайн")).toBeTruthy();
    for (const answerStatus of pending) answerStatus(json({ online: true }));
    await screen.findByText("Сервер онлайн", { selector: "span" });
  });

  it("asks for the status again while the window stays open; header and home say the same", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(<App />);
      await screen.findByText("Сервер онлайн", { selector: "span" });
      await screen.findByText("Сервер онлайн", { selector: "div" });
      // The server stops: the page's request fails, and the back end tells why.
      routes["https://acc.test/api/status"] = () => {
        throw new TypeError("Load failed");
      };
      fake.handlers.probe_address = () => {
        throw "Failed to connect to acc.test port 443 after 0 ms: Connection refused";
      };
      await vi.advanceTimersByTimeAsync(STATUS_REFRESH_MS);
      await screen.findByText("Сервер оффлайн");
      await screen.findByText("Нет связи с сервером");
      expect(screen.queryByText("Сервер онлайн")).toBeNull();
      expect(fake.callsOf("probe_address")).toEqual([{ url: "https://acc.test/api/status" }]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows the update toast once per result and again on a new visit to the home screen", async () => {
    render(<App />);
    await screen.findByText("Доступно обновление клиента (3 файла).");
    expect(fake.callsOf("quick_check_client")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Обновления" }));
    fireEvent.click(screen.getByRole("button", { name: "Главная" }));
    await waitFor(() => expect(fake.callsOf("quick_check_client")).toHaveLength(2));
    await screen.findByText("Доступно обновление", { selector: "div" });
    expect(screen.getByRole("status").textContent).toBe("Доступно обновление клиента (3 файла).");
  });
});

describe("profile dialog", () => {
  async function openDialog() {
    // A clean client, so that no update toast of the home screen crosses the dialog's toasts.
    fake.handlers.quick_check_client = () => ({ totalFiles: 1, ok: 1, missing: 0, modified: 0, bytesToDownload: 0, message: null });
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: /^Профиль/ }));
  }
  const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

  it("stores the login name after a successful login and re-runs the home checks", async () => {
    routes["https://acc.test/api/login"] = (init) => {
      expect(JSON.parse(String(init?.body))).toEqual({ login: "ann", password: "secret" });
      return json({ success: true, message: "  Добро пожаловать  " });
    };
    await openDialog();
    fireEvent.input(field("Логин"), { target: { value: "ann" } });
    fireEvent.input(field("Пароль"), { target: { value: "secret" } });
    fireEvent.click(screen.getByRole("button", { name: "Войти" }));
    await screen.findByText("Добро пожаловать");
    expect(fake.callsOf("save_config").map((a) => (a.cfg as { lastLogin: unknown }).lastLogin)).toEqual(["ann"]);
    expect(screen.getByTestId("profile-login").textContent).toBe("ann");
    await waitFor(() => expect(fake.callsOf("quick_check_client")).toHaveLength(2));
  });

  it("shows the service's message for a refused login and keeps the fields", async () => {
    routes["https://acc.test/api/login"] = () => json({ success: false, message: "Неверный пароль" }, 401);
    await openDialog();
    fireEvent.input(field("Логин"), { target: { value: "ann" } });
    fireEvent.input(field("Пароль"), { target: { value: "bad" } });
    fireEvent.click(screen.getByRole("button", { name: "Войти" }));
    await screen.findByText("Неверный пароль");
    expect(field("Пароль").value).toBe("bad");
    expect(fake.callsOf("save_config")).toHaveLength(0);
  });

  it("keeps the dialog open and the name when the logout cannot be saved", async () => {
    fake.handlers.get_config = () => ({ ...record, lastLogin: "ann" });
    fake.handlers.save_config = () => {
      throw "Read-only file system (os error 30)";
    };
    await openDialog();
    // Behind the dialog the header names the login it shows.
    expect(screen.getByRole("button", { name: "Профиль: ann", hidden: true })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Выйти" }));
    await screen.findByText("Не удалось сохранить настройки.");
    expect(screen.getByTestId("profile-login").textContent).toBe("ann");
    expect(screen.queryByText("Вы вышли из аккаунта.")).toBeNull();
  });

  it("logs out: saves a null name, closes, and keeps the typed name for next time", async () => {
    fake.handlers.get_config = () => ({ ...record, lastLogin: "ann" });
    await openDialog();
    fireEvent.click(screen.getByRole("button", { name: "Выйти" }));
    await screen.findByText("Вы вышли из аккаунта.");
    expect(fake.callsOf("save_config").map((a) => (a.cfg as { lastLogin: unknown }).lastLogin)).toEqual([null]);
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Профиль" }));
    expect(field("Логин").value).toBe("ann");
  });

  it("takes the focus into its first field and gives it back to Профиль when closed", async () => {
    await openDialog();
    await waitFor(() => expect(document.activeElement).toBe(field("Логин")));
    const profile = screen.getByRole("button", { name: "Профиль", hidden: true });
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(profile));
  });

  it("opens password recovery through the launcher's opener", async () => {
    (window as unknown as { __NK_LAUNCHER__: boolean }).__NK_LAUNCHER__ = true;
    await openDialog();
    fireEvent.click(screen.getByRole("button", { name: "Забыли пароль?" }));
    expect(fake.opened).toEqual(["https://norvexkaelis.example/forgot-password"]);
    expect(screen.getByText(/через портал norvexkaelis\.example\)/)).toBeTruthy();
  });
});
