import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import {
  LAUNCHER_UPDATE_CHECKING_POLL_MS,
  LAUNCHER_UPDATE_POLL_MS,
  LAUNCHER_UPDATE_READY,
  RESTART_LABEL,
} from "./launcherUpdate";
import { installFakeLauncher, settle, type FakeLauncher } from "./testing/fakeLauncher";
import { settingsRecord } from "./testing/settingsRecord";

let fake: FakeLauncher;

beforeEach(() => {
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ online: true }), { status: 200 })));
  fake = installFakeLauncher({
    get_config: () => settingsRecord({}),
    quick_check_client: () => ({ totalFiles: 1, ok: 1, missing: 0, modified: 0, bytesToDownload: 0, message: null }),
  });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the launcher's own update", () => {
  it("offers a restart once the new version is ready, and restarts on the press", async () => {
    fake.handlers.launcher_update = () => ({ state: "ready", version: "1.1.0", required: false });
    fake.handlers.restart_launcher = () => null;
    render(<App />);
    const banner = await screen.findByText(LAUNCHER_UPDATE_READY);
    expect(banner.closest("[data-launcher-update]")?.textContent).toContain("1.1.0");
    fireEvent.click(screen.getByRole("button", { name: RESTART_LABEL }));
    await waitFor(() => expect(fake.callsOf("restart_launcher")).toHaveLength(1));
    expect(screen.getByRole("button", { name: RESTART_LABEL })).toHaveProperty("disabled", true);
  });

  it("shows nothing while there is no new version; asks soon while a check runs, then seldom", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let answer: Record<string, unknown> = { state: "current", checking: true };
    fake.handlers.launcher_update = () => answer;
    render(<App />);
    await waitFor(() => expect(fake.callsOf("launcher_update")).toHaveLength(1));
    await settle();
    expect(screen.queryByText(LAUNCHER_UPDATE_READY)).toBeNull();
    answer = { state: "current", checking: false };
    await vi.advanceTimersByTimeAsync(LAUNCHER_UPDATE_CHECKING_POLL_MS);
    expect(fake.callsOf("launcher_update")).toHaveLength(2);
    answer = { state: "ready", version: "1.1.0", checking: false };
    await vi.advanceTimersByTimeAsync(LAUNCHER_UPDATE_POLL_MS - 1000);
    expect(fake.callsOf("launcher_update")).toHaveLength(2);
    expect(screen.queryByText(LAUNCHER_UPDATE_READY)).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    await screen.findByText(LAUNCHER_UPDATE_READY);
  });

  it("stops asking where the launcher cannot update itself, and keeps quiet about failures", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fake.handlers.launcher_update = () => ({ state: "unavailable" });
    render(<App />);
    await waitFor(() => expect(fake.callsOf("launcher_update")).toHaveLength(1));
    await vi.advanceTimersByTimeAsync(2 * LAUNCHER_UPDATE_POLL_MS);
    expect(fake.callsOf("launcher_update")).toHaveLength(1);
  });

  it("keeps the offer and says why when the restart fails", async () => {
    fake.handlers.launcher_update = () => ({ state: "ready", version: "1.1.0" });
    fake.handlers.restart_launcher = () => {
      throw "Перезапуск лаунчера здесь недоступен";
    };
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: RESTART_LABEL }));
    await screen.findByText("Не удалось перезапустить лаунчер");
    expect(screen.getByRole("button", { name: RESTART_LABEL })).toHaveProperty("disabled", false);
  });
});
