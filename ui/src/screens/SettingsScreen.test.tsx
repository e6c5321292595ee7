import { readFileSync } from "node:fs";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_SETTINGS, type PageSettings } from "../settings";
import { installFakeLauncher, settle, type CommandHandler } from "../testing/fakeLauncher";
import { SettingsScreen } from "./SettingsScreen";

const base: PageSettings = {
  ...DEFAULT_SETTINGS,
  api_base_url: "http://127.0.0.1:1/api",
  client_dir: "/old",
  game_exe: "bin/game",
  last_login: "ann",
};

function setup(handlers: Record<string, CommandHandler> = {}, cfg: PageSettings = base) {
  const fake = installFakeLauncher({ save_config: () => null, ...handlers });
  const onChange = vi.fn();
  const onToast = vi.fn();
  const view = render(<SettingsScreen cfg={cfg} onChange={onChange} onToast={onToast} />);
  return { fake, onChange, onToast, view };
}

const folderField = () => screen.getByPlaceholderText("Путь к папке клиента") as HTMLInputElement;
const exeField = () => screen.getByPlaceholderText("Например bin64/Kaelis.bin") as HTMLInputElement;
const click = async (name: string) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await settle();
};

afterEach(async () => {
  // Leaving the screen may save what was typed: that save belongs to the test that typed it.
  await act(async () => cleanup());
  await settle();
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe("settings screen working copy", () => {
  it("keeps typing to itself until Сохранить, then saves and hands over", async () => {
    const { fake, onChange, onToast } = setup();
    fireEvent.input(folderField(), { target: { value: "/typed" } });
    expect(onChange).not.toHaveBeenCalled();
    await click("Сохранить");
    expect(fake.callsOf("save_config")[0].cfg).toMatchObject({ clientDir: "/typed", gameExe: "bin/game", lastLogin: "ann" });
    expect(onChange).toHaveBeenLastCalledWith(expect.objectContaining({ client_dir: "/typed" }));
    expect(onToast).toHaveBeenLastCalledWith("Сохранено.", "ok");
  });

  it("stores a chosen folder at once and hands it over, keeping the executable and unsaved typing out", async () => {
    const { fake, onChange, onToast } = setup({ pick_client_dir: () => "/picked" });
    fireEvent.input(exeField(), { target: { value: "typed/exe" } });
    await click("Обзор…");
    expect(fake.callsOf("save_config")).toEqual([
      { cfg: expect.objectContaining({ clientDir: "/picked", gameExe: "bin/game", lastLogin: "ann" }) },
    ]);
    expect(onChange).toHaveBeenCalledWith(expect.objectContaining({ client_dir: "/picked" }));
    expect(onToast).toHaveBeenLastCalledWith("Папка клиента обновлена.", "ok");
    expect(folderField().value).toBe("/picked");
  });

  it("keeps the old folder when storing the chosen one fails, and shows why", async () => {
    const { onChange, onToast } = setup({
      pick_client_dir: () => "/picked",
      save_config: () => {
        throw "Permission denied (os error 13)";
      },
    });
    await click("Обзор…");
    expect(onChange).not.toHaveBeenCalled();
    expect(folderField().value).toBe("/old");
    expect(onToast).toHaveBeenLastCalledWith(
      "Папка",
      "err",
      "Нет доступа к файлу или папке — Permission denied (os error 13)",
    );
  });

  it("changes nothing when the folder picker is cancelled", async () => {
    const { onChange, onToast } = setup({ pick_client_dir: () => null });
    await click("Обзор…");
    expect(onChange).not.toHaveBeenCalled();
    expect(onToast).not.toHaveBeenCalled();
  });

  it("suggests the default folder and empties the executable", async () => {
    const { onChange, onToast } = setup({ default_client_dir: () => "/home/u/Games/NorvexKaelis" });
    await click("Предложить папку по умолчанию");
    expect(onChange).toHaveBeenCalledWith(expect.objectContaining({ client_dir: "/home/u/Games/NorvexKaelis", game_exe: "" }));
    expect(exeField().value).toBe("");
    expect(onToast).toHaveBeenCalledWith("Папка сброшена к рекомендуемой.", "ok");
  });

  it("stores an unticked startup check as false", async () => {
    const { fake, onChange } = setup();
    const box = screen.getByLabelText("Проверять клиент при открытии главной страницы") as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    await settle();
    expect(onChange).toHaveBeenCalledWith(expect.objectContaining({ check_client_on_startup: false }));
    await click("Сохранить");
    expect(fake.callsOf("save_config")[0].cfg).toMatchObject({ checkClientOnStartup: false, autoDownloadUpdates: false });
  });

  it.each([["Обзор .exe…", "pick_game_exe"], ["Найти", "find_game_exe"]])(
    "%s without a folder asks for one and calls nothing",
    async (button, command) => {
      const { fake, onToast } = setup({}, { ...base, client_dir: "" });
      await click(button);
      expect(fake.callsOf(command)).toHaveLength(0);
      expect(onToast).toHaveBeenCalledWith("Сначала выберите папку с игрой.", "err");
    },
  );

  it("reports a failed save and hands nothing over", async () => {
    const { onChange, onToast } = setup({ save_config: () => { throw "Permission denied (os error 13)"; } });
    fireEvent.input(exeField(), { target: { value: "x" } });
    await click("Сохранить");
    expect(onChange).not.toHaveBeenCalled();
    expect(onToast).toHaveBeenCalledWith(
      "Не удалось сохранить настройки.",
      "err",
      "Нет доступа к файлу или папке — Permission denied (os error 13)",
    );
    expect(onToast).not.toHaveBeenCalledWith("Сохранено.", "ok");
  });

  it("keeps a login name changed elsewhere while the screen was open", async () => {
    const { fake, onChange, view } = setup({ find_game_exe: () => "bin/found" });
    view.rerender(<SettingsScreen cfg={{ ...base, last_login: null }} onChange={onChange} onToast={vi.fn()} />);
    await click("Найти");
    expect(onChange).toHaveBeenLastCalledWith(expect.objectContaining({ game_exe: "bin/found", last_login: null }));
    await click("Сохранить");
    expect(fake.callsOf("save_config")[0].cfg).toMatchObject({ gameExe: "bin/found", lastLogin: null });
  });

  it("resets to the defaults only after the confirmation, keeping the login", async () => {
    const { fake, onChange } = setup({ default_client_dir: () => "/def" }, { ...base, check_client_on_startup: false, manifest_url: "http://x/m" });
    await click("Сбросить настройки лаунчера");
    expect(fake.callsOf("save_config")).toHaveLength(0);
    await click("Да, сбросить");
    expect(fake.callsOf("save_config")[0].cfg).toEqual({
      apiBaseUrl: DEFAULT_SETTINGS.api_base_url,
      manifestUrl: DEFAULT_SETTINGS.manifest_url,
      patchBaseUrl: DEFAULT_SETTINGS.patch_base_url,
      serverName: "Norvex Kaelis",
      clientDir: "/def",
      gameExe: "",
      lastLogin: "ann",
      notifyUpdateAvailable: true,
      checkClientOnStartup: true,
      autoDownloadUpdates: false,
    });
    expect(onChange).toHaveBeenLastCalledWith(expect.objectContaining({ client_dir: "/def", last_login: "ann" }));
  });

  it("offers to open the folder only while the folder field is not empty", async () => {
    setup();
    expect(screen.queryByRole("button", { name: "Открыть папку с игрой" })).not.toBeNull();
    fireEvent.input(folderField(), { target: { value: "" } });
    expect(screen.queryByRole("button", { name: "Открыть папку с игрой" })).toBeNull();
  });
});

describe("settings screen version line", () => {
  it("names the launcher's version, the project's own", () => {
    setup();
    const cmake = readFileSync(`${import.meta.dirname}/../../../CMakeLists.txt`, "utf8");
    const projectVersion = /project\(\S+ VERSION ([0-9.]+)/.exec(cmake)?.[1];
    expect(projectVersion).toMatch(/^\d+\.\d+\.\d+$/);
    const line = screen.getByText(`Версия лаунчера ${projectVersion}`);
    expect(line.className).toContain("text-xs");
  });
});
