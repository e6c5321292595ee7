import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_SETTINGS, type PageSettings } from "../settings";
import { InFrame, screenCalls, stubServerOnline } from "../testing/inFrame";
import { installFakeLauncher, settle, type CommandHandler } from "../testing/fakeLauncher";
import { nextItem, QuickActionsMenu } from "./QuickActionsMenu";

const base: PageSettings = { ...DEFAULT_SETTINGS, client_dir: "/c", game_exe: "" };

function setup(handlers: Record<string, CommandHandler> = {}, cfg = base) {
  const fake = installFakeLauncher({ save_config: () => null, ...handlers });
  const props = { onCfgChange: vi.fn(), onToast: vi.fn(), onOpenSettings: vi.fn(), onOpenUpdates: vi.fn() };
  render(
    <InFrame cfg={cfg} onToast={props.onToast}>
      <div>
        <p>снаружи</p>
        <QuickActionsMenu cfg={cfg} {...props} />
      </div>
    </InFrame>,
  );
  return { fake, ...props };
}

const menuButton = () => screen.getByRole("button", { name: "Дополнительные действия" });
const items = () => screen.queryAllByRole("menuitem").map((n) => n.textContent);
async function choose(text: string) {
  fireEvent.click(menuButton());
  fireEvent.click(screen.getByRole("menuitem", { name: text }));
  await settle();
}

beforeEach(() => {
  stubServerOnline();
});
afterEach(() => {
  vi.unstubAllGlobals();
  cleanup();
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe("quick-actions menu", () => {
  it("opens and closes with its button and closes on a press outside, running nothing", () => {
    const { fake } = setup();
    expect(menuButton().getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(menuButton());
    expect(menuButton().getAttribute("aria-expanded")).toBe("true");
    expect(items()).toEqual([
      "Починить клиент",
      "Выбрать папку клиента",
      "Изменить путь клиента…",
      "Найти исполняемый файл игры",
      "Выбрать исполняемый файл игры…",
      "Переустановить (через обновления)",
      "Сброс настроек лаунчера…",
      "Открыть журнал",
    ]);
    fireEvent.mouseDown(screen.getByRole("menuitem", { name: "Починить клиент" }));
    expect(items()).toHaveLength(8);
    fireEvent.mouseDown(screen.getByText("снаружи"));
    expect(items()).toHaveLength(0);
    fireEvent.click(menuButton());
    fireEvent.click(menuButton());
    expect(items()).toHaveLength(0);
    expect(screenCalls(fake)).toHaveLength(0);
  });

  it("closes the list before running the chosen item", async () => {
    const { onToast } = setup({ repair_client: () => "Починено / обновлено файлов: 2" });
    await choose("Починить клиент");
    expect(items()).toHaveLength(0);
    expect(onToast).toHaveBeenCalledWith("Починено / обновлено файлов: 2", "ok");
  });

  it("saves a chosen folder at once, then hands it over", async () => {
    const { fake, onCfgChange, onToast } = setup({ pick_client_dir: () => "/new" }, { ...base, game_exe: "g" });
    await choose("Выбрать папку клиента");
    expect(fake.callsOf("save_config")[0].cfg).toMatchObject({ clientDir: "/new", gameExe: "g" });
    expect(onCfgChange).toHaveBeenCalledWith(expect.objectContaining({ client_dir: "/new", game_exe: "g" }));
    expect(onToast).toHaveBeenCalledWith("Папка клиента обновлена.", "ok");
  });

  it.each([
    ["Выбрать папку клиента", { pick_client_dir: () => null }],
    ["Выбрать исполняемый файл игры…", { pick_game_exe: () => null }],
  ])("%s: a cancelled picker changes nothing", async (item, handlers) => {
    const { fake, onCfgChange, onToast } = setup(handlers);
    await choose(item);
    expect(fake.callsOf("save_config")).toHaveLength(0);
    expect(onCfgChange).not.toHaveBeenCalled();
    expect(onToast).not.toHaveBeenCalled();
  });

  it.each(["Найти исполняемый файл игры", "Выбрать исполняемый файл игры…"])("%s needs a folder first", async (item) => {
    const { fake, onToast } = setup({}, { ...base, client_dir: "" });
    await choose(item);
    expect(screenCalls(fake)).toHaveLength(0);
    expect(onToast).toHaveBeenCalledWith("Сначала укажите папку клиента.", "err");
  });

  it("changes no settings when the search finds nothing", async () => {
    const { fake, onCfgChange, onToast } = setup({ find_game_exe: () => null });
    await choose("Найти исполняемый файл игры");
    expect(fake.callsOf("find_game_exe")).toEqual([{ clientDir: "/c" }]);
    expect(onCfgChange).not.toHaveBeenCalled();
    expect(onToast).toHaveBeenCalledWith("Не найдено автоматически.", "err");
  });

  it("does not hand over settings whose save failed", async () => {
    const { onCfgChange, onToast } = setup({ find_game_exe: () => "bin/g", save_config: () => { throw "disk full"; } });
    await choose("Найти исполняемый файл игры");
    expect(onCfgChange).not.toHaveBeenCalled();
    expect(onToast).toHaveBeenCalledWith("Поиск", "err", "disk full");
  });

  it("leads to the settings for the reset", async () => {
    const { onOpenSettings, onToast } = setup();
    await choose("Сброс настроек лаунчера…");
    expect(onOpenSettings).toHaveBeenCalled();
    expect(onToast).toHaveBeenCalledWith("Сброс настроек — внизу страницы «Настройки».", "ok");
  });

  it("is worked by keys: focus on the first item, arrows wrap, Esc closes back to its button", async () => {
    setup();
    fireEvent.click(menuButton());
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Починить клиент"));
    const list = screen.getByRole("menu");
    fireEvent.keyDown(list, { key: "ArrowUp" });
    expect(document.activeElement?.textContent).toBe("Открыть журнал");
    fireEvent.keyDown(list, { key: "ArrowDown" });
    fireEvent.keyDown(list, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toBe("Выбрать папку клиента");
    fireEvent.keyDown(list, { key: "Escape" });
    expect(items()).toHaveLength(0);
    expect(document.activeElement).toBe(menuButton());
    // ↑ on the closed menu's button opens it on its last item.
    fireEvent.keyDown(menuButton(), { key: "ArrowUp" });
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Открыть журнал"));
  });

  it("closes when the focus leaves it", async () => {
    setup();
    fireEvent.click(menuButton());
    await waitFor(() => expect(items()).toHaveLength(8));
    fireEvent.focusOut(screen.getByRole("menuitem", { name: "Починить клиент" }), {
      relatedTarget: screen.getByText("снаружи"),
    });
    expect(items()).toHaveLength(0);
  });
});

describe("menu keys", () => {
  it.each([
    ["ArrowDown", -1, 0],
    ["ArrowDown", 7, 0],
    ["ArrowUp", 0, 7],
    ["ArrowUp", -1, 7],
    ["Home", 5, 0],
    ["End", 2, 7],
    ["a", 2, null],
  ])("%s from item %i of 8 goes to %s", (key, at, expected) => {
    expect(nextItem(key, at, 8)).toBe(expected);
  });
});
