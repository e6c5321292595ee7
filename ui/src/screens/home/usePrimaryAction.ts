// The one big button of the home screen and what it says: download (creating the client folder
// once the player agreed), continue an interrupted download, update, find the game, or play.
import { useEffect, useRef, useState } from "preact/hooks";
import { createClientDir, findGameExes, interruptedDownload, launchGame } from "../../bridge";
import { findAndStoreGameExe, saveAndHandOver } from "../../clientActions";
import type { ToastFn } from "../../components/Frame";
import type { ClientStatus } from "../../derive";
import { showFailure } from "../../failure";
import { markGameStarted } from "../../gameSession";
import { formatSize } from "../../bytes";
import type { RunApi } from "../../runStore";
import { isBlank, type PageSettings } from "../../settings";
import { countFiles } from "../../text";

// After "Играть" further presses are ignored this long: a game takes a while to show its window.
export const LAUNCH_GUARD_MS = 4000;

// The start of a run's failure for a client folder that is absent and is made only once the
// player agreed; the folder follows it.
const FOLDER_ABSENT = "Папка клиента не существует: ";

export interface PrimaryAction {
  /** The status as the button sees it: an absent folder or an interrupted download override the check's. */
  client: ClientStatus;
  launching: boolean;
  runPrimary: () => Promise<void>;
}

export function usePrimaryAction(
  cfg: PageSettings,
  derived: ClientStatus,
  run: RunApi,
  runVerification: (settings: PageSettings) => void,
  handlers: { onCfgChange: (cfg: PageSettings) => void; onNavigateSettings: () => void; onToast: ToastFn },
): PrimaryAction {
  const { onCfgChange, onNavigateSettings, onToast } = handlers;
  // The settings as they are now, for steps that follow a run begun with older ones.
  const cfgNow = useRef(cfg);
  cfgNow.current = cfg;
  // A download failed because the client folder named in the settings does not exist.
  const [absentFolder, setAbsentFolder] = useState<string | null>(null);
  // A download begun earlier (before the window was closed, say) that has not finished.
  const [interrupted, setInterrupted] = useState<{ files: number; bytes: number } | null>(null);
  const [launching, setLaunching] = useState(false);
  const launchingNow = useRef(false);
  const launchTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(launchTimer.current), []);

  useEffect(() => setAbsentFolder(null), [cfg.client_dir]);

  useEffect(() => {
    setInterrupted(null);
    if (isBlank(cfg.client_dir) || run.view.busy) return;
    interruptedDownload(cfg).then(setInterrupted, () => undefined);
  }, [cfg.client_dir, run.changed]);

  const client: ClientStatus = absentFolder
    ? {
        ...derived,
        statusLine: "Папка клиента не существует",
        detailLine: `${absentFolder} — лаунчер создаст её и скачает клиент.`,
        progressPercent: 0,
        primary: "download",
        primaryLabel: "Создать папку и скачать",
      }
    : interrupted && !run.view.paused
      ? {
          ...derived,
          statusLine: "Загрузка прервана",
          detailLine: `Загрузка клиента (${countFiles(interrupted.files)}, ${formatSize(interrupted.bytes)}) не закончена. Скачанное не пропадёт.`,
          primary: "download",
          primaryLabel: "Докачать",
        }
      : derived;

  // After a download into a client without an executable, the executable is stored unasked
  // when the search finds exactly one candidate; with none or several "Установить" stays.
  const storeOnlyExe = async () => {
    const settings = cfgNow.current;
    if (!isBlank(settings.game_exe) || isBlank(settings.client_dir)) return;
    try {
      const found = await findGameExes(settings.client_dir);
      if (found.length !== 1) return;
      await saveAndHandOver({ ...settings, game_exe: found[0] }, onCfgChange);
      onToast(`Клиент установлен. Исполняемый файл игры: ${found[0]}`, "ok");
    } catch (failure) {
      showFailure(onToast, failure, "Не удалось найти исполняемый файл игры");
    }
  };

  // "Скачать клиент" and "Обновить" start the run here, and home shows its progress.
  const download = async () => {
    setAbsentFolder(null);
    const continuing = interrupted !== null;
    setInterrupted(null);
    const outcome = await run.start("download", "Ошибка загрузки", continuing);
    if (outcome.ok) {
      await storeOnlyExe();
    } else if (typeof outcome.failure === "string" && outcome.failure.startsWith(FOLDER_ABSENT)) {
      setAbsentFolder(outcome.failure.slice(FOLDER_ABSENT.length));
    }
  };

  // The press on "Создать папку и скачать" is the player's word that the folder may be made.
  const createFolderAndDownload = async (folder: string) => {
    try {
      await createClientDir(folder);
    } catch (failure) {
      showFailure(onToast, failure, "Не удалось создать папку клиента");
      return;
    }
    await download();
  };

  const play = async () => {
    if (launchingNow.current) return;
    launchingNow.current = true;
    setLaunching(true);
    try {
      await launchGame(cfg);
      markGameStarted();
      onToast("Игра запущена.", "ok");
      launchTimer.current = setTimeout(() => {
        launchingNow.current = false;
        setLaunching(false);
      }, LAUNCH_GUARD_MS);
    } catch (failure) {
      launchingNow.current = false;
      setLaunching(false);
      showFailure(onToast, failure, `Не удалось запустить игру: ${cfg.game_exe.trim()}`);
    }
  };

  const runPrimary = async () => {
    switch (client.primary) {
      case "download":
      case "update":
        if (absentFolder) await createFolderAndDownload(absentFolder);
        else await download();
        return;
      case "install":
        try {
          const next = await findAndStoreGameExe(cfg, (s) => saveAndHandOver(s, onCfgChange), onToast);
          if (next) {
            runVerification(next);
          } else {
            onNavigateSettings();
            onToast("Укажите исполняемый файл игры в настройках лаунчера или выберите его вручную.", "ok");
          }
        } catch (failure) {
          showFailure(onToast, failure, "Ошибка");
        }
        return;
      case "play":
        await play();
        return;
    }
  };

  return { client, launching, runPrimary };
}
