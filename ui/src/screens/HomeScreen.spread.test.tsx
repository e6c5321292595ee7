// The start-up check waits for its turn in the server's spread (a random part of the manifest's
// checkSpreadSeconds); the player's own check never waits and ends the wait.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetGameSession, spreadWaitMs } from "../gameSession";
import { DEFAULT_SETTINGS, type PageSettings } from "../settings";
import { InFrame, stubServerOnline } from "../testing/inFrame";
import { installFakeLauncher, type FakeLauncher } from "../testing/fakeLauncher";
import { HomeScreen } from "./HomeScreen";

const cfg: PageSettings = { ...DEFAULT_SETTINGS, api_base_url: "https://acc.test/api", client_dir: "/c", game_exe: "g" };
const upToDate = { totalFiles: 3, ok: 3, missing: 0, modified: 0, bytesToDownload: 0, message: null };
let fake: FakeLauncher;

beforeEach(() => {
  resetGameSession();
  stubServerOnline();
  vi.useFakeTimers();
  vi.spyOn(Math, "random").mockReturnValue(0.5);
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function setup(spreadSeconds: number) {
  fake = installFakeLauncher({
    check_spread_seconds: () => spreadSeconds,
    quick_check_client: () => upToDate,
    verify_client: () => upToDate,
  });
  const home = () => (
    <InFrame cfg={cfg} onToast={vi.fn()}>
      <HomeScreen cfg={cfg} onCfgChange={vi.fn()} onNavigateSettings={vi.fn()} onNavigateUpdates={vi.fn()} onToast={vi.fn()} />
    </InFrame>
  );
  return render(home());
}

const passMs = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

describe("the start-up check's spread", () => {
  it("waits a random part of checkSpreadSeconds, with Играть at hand, then checks", async () => {
    setup(100);
    await passMs(0);
    expect(fake.callsOf("check_spread_seconds")).toEqual([{ manifestUrl: cfg.manifest_url }]);
    expect(screen.getByText("Проверка обновлений скоро начнётся")).toBeTruthy();
    expect(screen.getAllByRole("button")[0].textContent).toBe("Играть");
    await passMs(49_999);
    expect(fake.callsOf("quick_check_client")).toHaveLength(0);
    await passMs(1);
    expect(fake.callsOf("quick_check_client")).toHaveLength(1);
    expect(await screen.findByText("Готово к запуску")).toBeTruthy();
  });

  it("a click on Проверить checks at once and the waiting check never follows", async () => {
    setup(100);
    await passMs(0);
    fireEvent.click(screen.getByRole("button", { name: "Проверить" }));
    await passMs(0);
    expect(fake.callsOf("verify_client")).toHaveLength(1);
    await passMs(100_000);
    expect(fake.callsOf("quick_check_client")).toHaveLength(0);
    expect(fake.callsOf("verify_client")).toHaveLength(1);
  });

  it("a home screen shown again waits out only the rest, and the next window's first check waits anew", async () => {
    const first = setup(100);
    await passMs(20_000);
    first.unmount();
    setup(100);
    await passMs(29_999);
    expect(fake.callsOf("quick_check_client")).toHaveLength(0);
    await passMs(1);
    expect(fake.callsOf("quick_check_client")).toHaveLength(1);
    expect(fake.callsOf("check_spread_seconds")).toHaveLength(0);
  });

  it("no spread, or a manifest out of reach, checks at once", async () => {
    setup(0);
    await passMs(0);
    expect(fake.callsOf("quick_check_client")).toHaveLength(1);
    cleanup();
    fake.uninstall();
    resetGameSession();
    setup(0);
    fake.handlers.check_spread_seconds = () => {
      throw "manifest HTTP 503 Service Unavailable";
    };
    await passMs(0);
    expect(fake.callsOf("quick_check_client")).toHaveLength(1);
  });

  it.each([
    [600, 0.5, 300_000],
    [600, 0.999_999, 599_999],
    [0, 0.9, 0],
    [-5, 0.9, 0],
    [Number.NaN, 0.9, 0],
    [10 ** 9, 0.5, 43_200_000],
  ])("spreadWaitMs(%s) with random %s is %s ms", (seconds, random, ms) => {
    expect(spreadWaitMs(seconds, () => random)).toBe(ms);
  });
});
