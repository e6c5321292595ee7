import { useEffect, useRef, useState } from "preact/hooks";
import { createClientDir, findGameExes, interruptedDownload, launchGame, openClientDir, type VerifyReport } from "../bridge";
import { findAndStoreGameExe, saveAndHandOver } from "../clientActions";
import type { ToastFn } from "../components/Frame";
import { RunPanel } from "../components/RunPanel";
import { CheckIcon, DownloadIcon, InstallIcon, PlayIcon, UpdateIcon } from "../components/icons";
import { FailureDetail } from "../components/FailureDetail";
import { Button, Panel, PanelLabel, ProgressBar } from "../components/ui";
import {
  CONNECTION_COLOURS,
  deriveClientStatus,
  deriveConnectionStatus,
  type PrimaryKind,
} from "../derive";
import { formatSize, RUN_TITLES } from "../run";
import { useRun } from "../runStore";
import { isBlank, type PageSettings } from "../settings";
import { failureDetail, showFailure } from "../failure";
import { countFiles } from "../text";
import { useSharedServerStatus } from "../serverStatus";
import { markGameStarted, takeAutoUpdateTurn, wasGameStarted } from "../gameSession";
import { QuickActionsMenu } from "./QuickActionsMenu";
import { SlideCarousel } from "./SlideCarousel";

export interface HomeScreenProps {
  cfg: PageSettings;
  onCfgChange: (cfg: PageSettings) => void;
  onNavigateSettings: () => void;
  onNavigateUpdates: () => void;
  onToast: ToastFn;
}

const PRIMARY_ICONS: Record<PrimaryKind, typeof PlayIcon> = {
  download: DownloadIcon,
  install: InstallIcon,
  update: UpdateIcon,
  play: PlayIcon,
};

// The actions column is 240 to 320 px wide, too narrow for two secondary buttons with their full
// padding beside the menu button: these two cells keep their icon only while the cell has room.
const CELL = "@container min-w-0 flex-1 gap-1.5 px-1.5! text-[13px]!";
const CELL_ICON = "hidden size-4 shrink-0 opacity-80 @[8.5rem]:block";

// After "Играть" further presses are ignored this long: a game takes a while to show its window.
export const LAUNCH_GUARD_MS = 4000;

// The start of a run's failure for a client folder that is absent and is made only once the
// player agreed; the folder follows it.
const FOLDER_ABSENT = "Папка клиента не существует: ";

export function HomeScreen({ cfg, onCfgChange, onNavigateSettings, onNavigateUpdates, onToast }: HomeScreenProps) {
  const server = useSharedServerStatus(cfg);
  const [report, setReport] = useState<VerifyReport | null>(null);
  const [verifying, setVerifying] = useState(true);
  const [verifyFailed, setVerifyFailed] = useState(false);
  const [verifyFailure, setVerifyFailure] = useState<string | undefined>(undefined);
  // Read by the update-toast rule in the same pass that starts a verification, before the
  // `verifying` state has been rendered.
  const verifyingNow = useRef(true);
  const toastKey = useRef<string | null>(null);
  const keyFolder = useRef(cfg.client_dir);
  const run = useRun(cfg, onToast);
  // The settings as they are now, for steps that follow a run begun with older ones.
  const cfgNow = useRef(cfg);
  cfgNow.current = cfg;
  // A download failed because the client folder named in the settings does not exist.
  const [absentFolder, setAbsentFolder] = useState<string | null>(null);
  // A download begun earlier (before the window was closed, say) that has not finished.
  const [interrupted, setInterrupted] = useState<{ files: number; bytes: number } | null>(null);
  // A verification asked for while a download or repair runs waits for its end (it would only
  // queue behind it); the run's end brings a new one anyway.
  const seenChanges = useRef(run.changed);
  const [launching, setLaunching] = useState(false);
  const launchingNow = useRef(false);
  const launchTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(launchTimer.current), []);

  const setVerifyingBoth = (value: boolean) => {
    verifyingNow.current = value;
    setVerifying(value);
  };

  const runVerification = (settings: PageSettings, quick = true) => {
    if (isBlank(settings.client_dir)) {
      setReport(null);
      setVerifyingBoth(false);
      setVerifyFailed(false);
      return;
    }
    setVerifyingBoth(true);
    setVerifyFailed(false);
    if (run.view.busy && run.view.kind !== "verify") return;
    run
      .verify(settings, quick)
      .then(
        (r) => {
          setReport(r);
          setVerifyFailure(undefined);
        },
        (failure) => {
          setReport(null);
          setVerifyFailed(true);
          setVerifyFailure(failureDetail(failure));
        },
      )
      .finally(() => setVerifyingBoth(false));
  };

  useEffect(() => setAbsentFolder(null), [cfg.client_dir]);

  useEffect(() => {
    setInterrupted(null);
    if (isBlank(cfg.client_dir) || run.view.busy) return;
    interruptedDownload(cfg).then(setInterrupted, () => undefined);
  }, [cfg.client_dir, run.changed]);

  useEffect(() => {
    if (cfg.check_client_on_startup === false) {
      setReport(null);
      setVerifyingBoth(false);
      setVerifyFailed(false);
    } else {
      runVerification(cfg);
    }
  }, [cfg]);

  useEffect(() => {
    if (run.changed === seenChanges.current) return;
    seenChanges.current = run.changed;
    if (cfg.check_client_on_startup !== false) runVerification(cfg);
  }, [run.changed]);

  useEffect(() => {
    if (keyFolder.current !== cfg.client_dir) {
      keyFolder.current = cfg.client_dir;
      toastKey.current = null;
    }
    if (cfg.notify_update_available === false || verifyingNow.current || !report) return;
    const n = report.missing + report.modified;
    if (!(n > 0) || isBlank(cfg.game_exe)) return;
    const key = `${cfg.client_dir}|${n}|${report.ok}`;
    if (key === toastKey.current) return;
    toastKey.current = key;
    onToast(`Доступно обновление клиента (${countFiles(n)}).`, "ok");
  }, [cfg, report, verifying]);

  // "Автоматически докачивать обновления": an update that the start-up check found is fetched
  // in the background, with the run's progress, pause and cancel on show, unless the game was
  // started from this window.
  useEffect(() => {
    if (cfg.auto_download_updates !== true || verifyingNow.current || !report || run.view.busy) return;
    if (!(report.missing + report.modified > 0) || isBlank(cfg.game_exe) || typeof report.message === "string") return;
    if (wasGameStarted() || !takeAutoUpdateTurn()) return;
    onToast("Найдено обновление клиента: загрузка идёт в фоне.", "ok");
    void run.start("download", "Ошибка загрузки").then((outcome) => {
      if (outcome.ok) onToast(`Обновление клиента установлено. ${outcome.text}`, "ok");
    });
  }, [report, verifying]);

  const derived = deriveClientStatus(cfg, report, verifying, verifyFailed, verifyFailure);
  const client = absentFolder
    ? {
        ...derived,
        statusLine: "Папка клиента не существует",
        detailLine: `${absentFolder} — лаунчер создаст её и скачает клиент.`,
        progressPercent: 0,
        primary: "download" as const,
        primaryLabel: "Создать папку и скачать",
      }
    : interrupted && !run.view.paused
      ? {
          ...derived,
          statusLine: "Загрузка прервана",
          detailLine: `Загрузка клиента (${countFiles(interrupted.files)}, ${formatSize(interrupted.bytes)}) не закончена. Скачанное не пропадёт.`,
          primary: "download" as const,
          primaryLabel: "Докачать",
        }
      : derived;
  // A report with a message (the client folder is missing) is a failed check, not "0 of 0 files".
  const folderMissing = typeof report?.message === "string";
  const connection = deriveConnectionStatus(server, verifyFailed || folderMissing);
  const showCounts = report !== null && !verifying && !folderMissing;
  // While a download or repair goes on, the folder's check waits for its end: say so instead.
  const working = run.view.busy && run.view.kind !== null && run.view.kind !== "verify" ? run.view.kind : null;
  const statusLine = working ? RUN_TITLES[working] : client.statusLine;
  const detailLine = working ? "Файлы сверятся с сервером, когда работа закончится." : client.detailLine;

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
        return;
    }
  };

  const PrimaryIcon = PRIMARY_ICONS[client.primary];

  return (
    <div class="grid items-start gap-4 md:grid-cols-[minmax(0,1fr)_minmax(240px,300px)] md:gap-5 xl:grid-cols-[minmax(0,1fr)_minmax(260px,320px)]">
      <h1 class="sr-only">Главная</h1>
      <div class="flex min-w-0 flex-col gap-4">
        <SlideCarousel />
        <Panel class="p-6 sm:p-5">
          <div class="mb-3 flex flex-wrap items-center justify-between gap-2">
            <PanelLabel>Статус</PanelLabel>
            <div
              class="max-w-[70%] text-right text-xs font-semibold sm:text-sm"
              style={{ color: CONNECTION_COLOURS[connection.kind] }}
              data-kind={connection.kind}
            >
              {connection.text}
            </div>
          </div>
          {/* A new status is read out once it is settled, never each step of a run. */}
          <div aria-live="polite" aria-atomic="true" data-testid="status-live">
            <div class="text-sm font-semibold text-white">{statusLine}</div>
            <div class="mt-1 text-xs text-white/65">{detailLine}</div>
          </div>
          {!working && verifyFailed && !verifying && verifyFailure && <FailureDetail class="mt-1.5" text={verifyFailure} />}
          <div class="mt-3">
            {run.view.kind ? (
              <RunPanel compact view={run.view} onPause={run.pause} onResume={run.resume} onCancel={run.cancel} />
            ) : (
              <ProgressBar
                label="Проверка клиента"
                indeterminate={verifying || client.progressPercent === null}
                value={client.progressPercent ?? 0}
                detail={verifying ? "Проверка файлов…" : undefined}
                fileLabel={
                  showCounts
                    ? `${report.ok} / ${countFiles(report.totalFiles)} · ${client.progressPercent ?? 0}%`
                    : undefined
                }
              />
            )}
          </div>
        </Panel>
      </div>
      <Panel class="flex flex-col gap-3 p-6 sm:p-5">
        <PanelLabel>Действия</PanelLabel>
        <Button
          variant="primary"
          class="w-full min-w-0"
          onClick={runPrimary}
          disabled={(launching && client.primary === "play") || (working !== null && client.primary !== "play")}
          aria-busy={launching && client.primary === "play" ? true : undefined}
        >
          <PrimaryIcon onGradient class="size-5 shrink-0 opacity-95" />
          <span class="truncate">{launching && client.primary === "play" ? "Запуск…" : client.primaryLabel}</span>
        </Button>
        <div class="flex gap-2">
          <Button
            class={CELL}
            disabled={run.view.busy || isBlank(cfg.client_dir)}
            // Every file read, as "Проверить" on the updates screen does; the figures show here.
            onClick={() => runVerification(cfg, false)}
          >
            <CheckIcon class={CELL_ICON} />
            <span class="truncate">Проверить</span>
          </Button>
          <Button
            class={CELL}
            disabled={cfg.client_dir === ""}
            onClick={() => void openClientDir(cfg.client_dir).catch(() => undefined)}
          >
            <InstallIcon class={CELL_ICON} />
            <span class="truncate">Папка</span>
          </Button>
          <QuickActionsMenu
            cfg={cfg}
            onCfgChange={onCfgChange}
            onToast={onToast}
            onOpenSettings={onNavigateSettings}
            onOpenUpdates={onNavigateUpdates}
          />
        </div>
      </Panel>
    </div>
  );
}
