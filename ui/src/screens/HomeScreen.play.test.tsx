// "Играть": a short busy state, a toast once the game has started, further presses ignored.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { DEFAULT_SETTINGS, type PageSettings } from "../settings";
import { InFrame, stubServerOnline } from "../testing/inFrame";
import { installFakeLauncher, settle, type FakeLauncher } from "../testing/fakeLauncher";
import { HomeScreen, LAUNCH_GUARD_MS } from "./HomeScreen";

const cfg: PageSettings = { ...DEFAULT_SETTINGS, api_base_url: "https://acc.test/api", client_dir: "/c", game_exe: "g" };
let fake: FakeLauncher;

beforeEach(() => {
  stubServerOnline();
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function setup(launch: () => unknown) {
  fake = installFakeLauncher({
    quick_check_client: () => ({ totalFiles: 3, ok: 3, missing: 0, modified: 0, bytesToDownload: 0, message: null }),
    launch_game: launch,
  });
  const onToast = vi.fn();
  render(
    <InFrame cfg={cfg} onToast={onToast}>
      <HomeScreen cfg={cfg} onCfgChange={vi.fn()} onNavigateSettings={vi.fn()} onNavigateUpdates={vi.fn()} onToast={onToast} />
    </InFrame>,
  );
  return onToast;
}

it("starts one game for a double press, says so, and takes presses again after a while", async () => {
  const onToast = setup(() => null);
  const play = await screen.findByRole("button", { name: "Играть" });
  vi.useFakeTimers();
  fireEvent.click(play);
  fireEvent.click(play);
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
  expect(fake.callsOf("launch_game")).toHaveLength(1);
  expect(onToast).toHaveBeenCalledWith("Игра запущена.", "ok");
  const busy = screen.getByRole("button", { name: "Запуск…" }) as HTMLButtonElement;
  expect(busy.disabled).toBe(true);
  fireEvent.click(busy);
  await act(async () => {
    vi.advanceTimersByTime(LAUNCH_GUARD_MS - 100);
  });
  expect(fake.callsOf("launch_game")).toHaveLength(1);
  await act(async () => {
    vi.advanceTimersByTime(200);
  });
  vi.useRealTimers();
  fireEvent.click(screen.getByRole("button", { name: "Играть" }));
  await settle();
  expect(fake.callsOf("launch_game")).toHaveLength(2);
});

it("a failed start takes the next press at once", async () => {
  const onToast = setup(() => {
    throw "Исполняемый файл не найден";
  });
  fireEvent.click(await screen.findByRole("button", { name: "Играть" }));
  await settle();
  expect(onToast).toHaveBeenCalledWith("Не удалось запустить игру: g", "err", "Исполняемый файл не найден");
  fireEvent.click(screen.getByRole("button", { name: "Играть" }));
  await settle();
  expect(fake.callsOf("launch_game")).toHaveLength(2);
});
