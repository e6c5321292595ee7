import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { VerifyReport } from "../bridge";
import { DEFAULT_SETTINGS, type PageSettings } from "../settings";
import { InFrame, stubServerOnline } from "../testing/inFrame";
import { installFakeLauncher, settle, type CommandHandler, type FakeLauncher } from "../testing/fakeLauncher";
import { HomeScreen } from "./HomeScreen";
import { resetGameSession } from "../gameSession";
import { forgetNews } from "../news";

const base: PageSettings = { ...DEFAULT_SETTINGS, api_base_url: "https://acc.test/api", client_dir: "/c", game_exe: "g" };
const report = (over: Partial<VerifyReport> = {}): VerifyReport => ({
  totalFiles: 10, ok: 7, missing: 2, modified: 1, bytesToDownload: 0, message: null, ...over,
});

let fake: FakeLauncher;
beforeEach(() => {
  resetGameSession();
  forgetNews();
  stubServerOnline();
});
afterEach(() => {
  cleanup();
  fake?.uninstall();
  vi.unstubAllGlobals();
});

function setup(cfg: PageSettings, handlers: Record<string, CommandHandler> = {}) {
  fake = installFakeLauncher({ quick_check_client: () => report(), save_config: () => null, ...handlers });
  const props = { onCfgChange: vi.fn(), onNavigateSettings: vi.fn(), onNavigateUpdates: vi.fn(), onToast: vi.fn() };
  const inFrame = (settings: PageSettings) => (
    <InFrame cfg={settings} onToast={props.onToast}>
      <HomeScreen cfg={settings} {...props} />
    </InFrame>
  );
  const view = render(inFrame(cfg));
  const rerender = (next: PageSettings) => view.rerender(inFrame(next));
  return { ...props, rerender };
}

const primary = () => screen.getAllByRole("button")[0];

describe("home screen checks", () => {
  it.each([
    ["no folder", { client_dir: " " }, "Клиент не найден", "Скачать клиент"],
    ["automatic check off", { check_client_on_startup: false }, "Автопроверка выключена", "Обновить"],
  ])("%s: sends no verification", async (_n, over, status, label) => {
    setup({ ...base, ...over });
    await screen.findByText(status);
    await settle();
    expect(fake.callsOf("quick_check_client")).toHaveLength(0);
    expect(primary().textContent).toBe(label);
  });

  it("shows the update toast once per folder, count and ok number", async () => {
    const { onToast, rerender } = setup(base);
    await screen.findByText("Доступно обновление");
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("Доступно обновление клиента (3 файла).", "ok"));
    rerender({ ...base }); // a replaced settings object re-runs the checks with the same numbers
    await waitFor(() => expect(fake.callsOf("quick_check_client")).toHaveLength(2));
    await settle();
    expect(onToast).toHaveBeenCalledTimes(1);
    fake.handlers.quick_check_client = () => report({ ok: 8, missing: 1 });
    rerender({ ...base });
    await waitFor(() => expect(onToast).toHaveBeenLastCalledWith("Доступно обновление клиента (2 файла).", "ok"));
  });

  it("a missing client folder is a failed check, not a count of 0 of 0 files", async () => {
    setup(base, { quick_check_client: () => report({ totalFiles: 0, ok: 0, missing: 0, modified: 0, message: "Папка клиента не найдена" }) });
    await screen.findByText("Клиент не найден");
    await screen.findByText("Проблемы с проверкой клиента");
    expect(screen.queryByText(/файлов ·/)).toBeNull();
    expect(fake.callsOf("verify_client")).toHaveLength(0); // the start-up check is the quick one
  });

  it("shows no update toast without an executable or with the option off", async () => {
    const { onToast } = setup({ ...base, game_exe: "" });
    await screen.findByText("Требуется загрузка");
    const other = setup({ ...base, notify_update_available: false });
    await waitFor(() => expect(screen.getAllByText("Доступно обновление").length).toBe(1));
    await settle();
    expect(onToast).not.toHaveBeenCalled();
    expect(other.onToast).not.toHaveBeenCalled();
  });
});

describe("home screen news", () => {
  it("shows the server's news in the carousel, asked once for the settings' server", async () => {
    const { rerender } = setup(base, {
      news: () => ({ items: [{ title: "Патч 5.2", text: "Новые подземелья.", date: "2027-01-10" }], saved: false }),
    });
    expect(await screen.findByText("Патч 5.2")).toBeTruthy();
    expect(screen.queryByText("Kaelis 5.1")).toBeNull();
    rerender({ ...base });
    await settle();
    expect(fake.callsOf("news")).toHaveLength(1);
    expect(fake.callsOf("news")[0].cfg).toMatchObject({ manifestUrl: base.manifest_url });
  });

  it.each([
    ["a refused file", () => { throw "news.json: not news: no list `items`"; }],
    ["no news published", () => ({ items: [], saved: false })],
  ])("%s leaves the built-in slides", async (_name, news) => {
    setup(base, { news });
    await waitFor(() => expect(fake.callsOf("news")).toHaveLength(1));
    await settle();
    expect(screen.getByText("Kaelis 5.1")).toBeTruthy();
  });
});

describe("home screen actions", () => {
  it("install: a found executable is saved, handed over and verified again", async () => {
    const { onCfgChange, onToast } = setup({ ...base, game_exe: "" }, {
      quick_check_client: () => report({ ok: 10, missing: 0, modified: 0 }),
      find_game_exe: () => "bin64/Kaelis.exe",
    });
    fireEvent.click(await screen.findByRole("button", { name: "Установить" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("Найдено: bin64/Kaelis.exe", "ok"));
    expect(fake.callsOf("find_game_exe")).toEqual([{ clientDir: "/c" }]);
    expect(fake.callsOf("save_config")[0].cfg).toMatchObject({ gameExe: "bin64/Kaelis.exe" });
    expect(onCfgChange).toHaveBeenCalledWith(expect.objectContaining({ game_exe: "bin64/Kaelis.exe" }));
    await waitFor(() => expect(fake.callsOf("quick_check_client")).toHaveLength(2));
  });

  it("install: nothing found leads to the settings", async () => {
    const { onNavigateSettings, onToast, onCfgChange } = setup({ ...base, game_exe: "" }, {
      quick_check_client: () => report({ ok: 10, missing: 0, modified: 0 }),
      find_game_exe: () => null,
    });
    fireEvent.click(await screen.findByRole("button", { name: "Установить" }));
    await waitFor(() => expect(onNavigateSettings).toHaveBeenCalled());
    expect(onToast).toHaveBeenCalledWith("Укажите исполняемый файл игры в настройках лаунчера или выберите его вручную.", "ok");
    expect(onCfgChange).not.toHaveBeenCalled();
  });

  it("play: a failed start shows the fallback text", async () => {
    const { onToast } = setup(base, {
      quick_check_client: () => report({ ok: 10, missing: 0, modified: 0 }),
      launch_game: () => { throw "Исполняемый файл не найден"; },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Играть" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("Не удалось запустить игру: g", "err", "Исполняемый файл не найден"));
    expect(fake.callsOf("launch_game")[0].cfg).toMatchObject({ clientDir: "/c", gameExe: "g" });
  });

  it("a failed verification shows the back end's text, explained, under the fallback", async () => {
    setup(base, { quick_check_client: () => { throw "manifest HTTP 404 Not Found"; } });
    await screen.findByText("Проверка не удалась");
    expect((await screen.findByTestId("failure-line")).textContent).toBe(
      "Список файлов (manifest) не найден на сервере (HTTP 404) — manifest HTTP 404 Not Found",
    );
  });

  it("Папка is disabled without a folder", async () => {
    setup({ ...base, client_dir: "" });
    expect((screen.getByRole("button", { name: "Папка" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ["Скачать клиент", { ...base, game_exe: "" }, report()],
    ["Обновить", base, report()],
  ])("%s starts the download that replaces changed files too, here on the home screen", async (label, settings, rep) => {
    const { onNavigateUpdates, onToast } = setup(settings, {
      quick_check_client: () => rep,
      update_client: () => "Скачано и обновлено файлов: 3",
      find_game_exes: () => ["bin64/Kaelis.exe", "tools/KaelisEditor.exe"],
    });
    fireEvent.click(await screen.findByRole("button", { name: label }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("Скачано и обновлено файлов: 3", "ok"));
    expect(fake.callsOf("update_client")).toHaveLength(1);
    expect(fake.callsOf("download_missing_files")).toHaveLength(0);
    expect(onNavigateUpdates).not.toHaveBeenCalled();
  });

  it.each([
    [["bin64/Kaelis.exe"], true],
    [["bin64/Kaelis.exe", "tools/KaelisEditor.exe"], false],
    [[], false],
  ])("after a first download, candidates %j: the executable is stored unasked only when it is the one", async (found, stored) => {
    const { onCfgChange, onToast } = setup({ ...base, game_exe: "" }, {
      quick_check_client: () => report(),
      update_client: () => "Скачано и обновлено файлов: 3",
      find_game_exes: () => found,
    });
    fireEvent.click(await screen.findByRole("button", { name: "Скачать клиент" }));
    await waitFor(() => expect(fake.callsOf("find_game_exes")).toEqual([{ clientDir: "/c" }]));
    await settle();
    if (stored) {
      expect(fake.callsOf("save_config")[0].cfg).toMatchObject({ gameExe: "bin64/Kaelis.exe" });
      expect(onCfgChange).toHaveBeenCalledWith(expect.objectContaining({ game_exe: "bin64/Kaelis.exe" }));
      expect(onToast).toHaveBeenCalledWith("Клиент установлен. Исполняемый файл игры: bin64/Kaelis.exe", "ok");
    } else {
      expect(fake.callsOf("save_config")).toHaveLength(0);
      expect(onCfgChange).not.toHaveBeenCalled();
    }
  });

  it("a client folder that does not exist is named and made only on the player's press", async () => {
    const absent = "/home/p/Games/Other/NK";
    const { onToast } = setup({ ...base, client_dir: absent, game_exe: "" }, {
      quick_check_client: () => report({ totalFiles: 0, ok: 0, missing: 0, modified: 0, message: "Папка клиента не найдена" }),
      update_client: () => {
        if (fake.callsOf("create_client_dir").length === 0) throw `Папка клиента не существует: ${absent}`;
        return "Скачано и обновлено файлов: 3";
      },
      create_client_dir: () => true,
      find_game_exes: () => [],
    });
    fireEvent.click(await screen.findByRole("button", { name: "Скачать клиент" }));
    await screen.findByText("Папка клиента не существует");
    expect(screen.getByText(`${absent} — лаунчер создаст её и скачает клиент.`)).toBeTruthy();
    expect(fake.callsOf("create_client_dir")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Создать папку и скачать" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("Скачано и обновлено файлов: 3", "ok"));
    expect(fake.callsOf("create_client_dir")).toEqual([{ clientDir: absent }]);
    expect(fake.callsOf("update_client")).toHaveLength(2);
  });

  it("a download interrupted earlier (the window was closed) is named and continued with one press", async () => {
    let left: { files: number; bytes: number } | null = { files: 6, bytes: 3 * 1048576 };
    const { onToast } = setup({ ...base, game_exe: "" }, {
      interrupted_download: () => left,
      update_client: () => {
        left = null;
        return "Скачано и обновлено файлов: 4";
      },
      find_game_exes: () => [],
    });
    await screen.findByText("Загрузка прервана");
    expect(screen.getByText("Загрузка клиента (6 файлов, 3.0 MB) не закончена. Скачанное не пропадёт.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Докачать" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("Скачано и обновлено файлов: 4", "ok"));
    expect(screen.queryByText("Загрузка прервана")).toBeNull();
  });

  it("Проверить reads every file here, without leaving the home screen", async () => {
    const { onNavigateUpdates } = setup(base, { verify_client: () => report({ ok: 10, missing: 0, modified: 0 }) });
    await screen.findByText("Доступно обновление");
    fireEvent.click(screen.getByRole("button", { name: "Проверить" }));
    await screen.findByText("Готово к запуску");
    expect(fake.callsOf("verify_client")).toHaveLength(1);
    expect(onNavigateUpdates).not.toHaveBeenCalled();
  });

  it("an installed client whose check failed stays playable", async () => {
    setup(base, { quick_check_client: () => { throw "Could not connect to server"; } });
    await screen.findByText("Проверка не удалась");
    expect(screen.getByRole("button", { name: "Играть" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Скачать клиент" })).toBeNull();
  });
});

describe("Автоматически докачивать обновления", () => {
  const handlers = () => ({
    quick_check_client: () => report(),
    update_client: () => "Скачано и обновлено файлов: 3",
    launch_game: () => null,
  });

  it("downloads an update the start-up check found, once, and says when it is done", async () => {
    const { onToast, rerender } = setup({ ...base, auto_download_updates: true }, handlers());
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("Обновление клиента установлено. Скачано и обновлено файлов: 3", "ok"));
    expect(onToast).toHaveBeenCalledWith("Найдено обновление клиента: загрузка идёт в фоне.", "ok");
    rerender({ ...base, auto_download_updates: true });
    await waitFor(() => expect(fake.callsOf("quick_check_client").length).toBeGreaterThanOrEqual(2));
    await settle();
    expect(fake.callsOf("update_client")).toHaveLength(1);
  });

  it.each([
    ["the setting is off", { ...base, auto_download_updates: false }],
    ["no executable is set (a first download is the player's to start)", { ...base, game_exe: "", auto_download_updates: true }],
  ])("downloads nothing when %s", async (_n, settings) => {
    setup(settings, handlers());
    await waitFor(() => expect(fake.callsOf("quick_check_client")).toHaveLength(1));
    await settle();
    expect(fake.callsOf("update_client")).toHaveLength(0);
  });

  it("downloads nothing after the game was started from this window", async () => {
    const { rerender } = setup({ ...base, auto_download_updates: false }, {
      ...handlers(),
      quick_check_client: () => report({ ok: 10, missing: 0, modified: 0 }),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Играть" }));
    await waitFor(() => expect(fake.callsOf("launch_game")).toHaveLength(1));
    fake.handlers.quick_check_client = () => report();
    rerender({ ...base, auto_download_updates: true });
    await screen.findByText("Доступно обновление");
    await settle();
    expect(fake.callsOf("update_client")).toHaveLength(0);
  });
});
