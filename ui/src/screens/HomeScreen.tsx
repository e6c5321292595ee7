// The home screen: the slides (or the server's news), the client's status with the run or the check under way, and
// the actions. The check lives in useClientCheck, the big button in usePrimaryAction.
import { openClientDir } from "../bridge";
import type { ToastFn } from "../components/Frame";
import { RunPanel } from "../components/RunPanel";
import { CheckIcon, DownloadIcon, InstallIcon, PlayIcon, UpdateIcon } from "../components/icons";
import { FailureDetail } from "../components/FailureDetail";
import { Button, Panel, PanelLabel, ProgressBar } from "../components/ui";
import { CONNECTION_COLOURS, deriveClientStatus, deriveConnectionStatus, type PrimaryKind } from "../derive";
import { RUN_TITLES } from "../run";
import { useRun } from "../runStore";
import { isBlank, type PageSettings } from "../settings";
import { countFiles } from "../text";
import { useNews } from "../news";
import { useSharedServerStatus } from "../serverStatus";
import { useClientCheck } from "./home/useClientCheck";
import { usePrimaryAction } from "./home/usePrimaryAction";
import { QuickActionsMenu } from "./QuickActionsMenu";
import { SlideCarousel } from "./SlideCarousel";

export { LAUNCH_GUARD_MS } from "./home/usePrimaryAction";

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

export function HomeScreen({ cfg, onCfgChange, onNavigateSettings, onNavigateUpdates, onToast }: HomeScreenProps) {
  const server = useSharedServerStatus();
  const run = useRun();
  const { report, verifying, waiting, verifyFailed, verifyFailure, runVerification } = useClientCheck(cfg, run, onToast);
  const derived = deriveClientStatus(cfg, report, verifying, verifyFailed, verifyFailure, waiting);
  const news = useNews(cfg);
  const { client, launching, runPrimary } = usePrimaryAction(cfg, derived, run, runVerification, {
    onCfgChange,
    onNavigateSettings,
    onToast,
  });

  // A report with a message (the client folder is missing) is a failed check, not "0 of 0 files".
  const folderMissing = typeof report?.message === "string";
  const connection = deriveConnectionStatus(server, verifyFailed || folderMissing);
  const showCounts = report !== null && !verifying && !folderMissing;
  // While a download or repair goes on, the folder's check waits for its end: say so instead.
  const working = run.view.busy && run.view.kind !== null && run.view.kind !== "verify" ? run.view.kind : null;
  const statusLine = working ? RUN_TITLES[working] : client.statusLine;
  const detailLine = working ? "Файлы сверятся с сервером, когда работа закончится." : client.detailLine;
  const PrimaryIcon = PRIMARY_ICONS[client.primary];
  const launchingGame = launching && client.primary === "play";

  return (
    <div class="grid items-start gap-4 md:grid-cols-[minmax(0,1fr)_minmax(240px,300px)] md:gap-5 xl:grid-cols-[minmax(0,1fr)_minmax(260px,320px)]">
      <h1 class="sr-only">Главная</h1>
      <div class="flex min-w-0 flex-col gap-4">
        <SlideCarousel news={news} />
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
          disabled={launchingGame || (working !== null && client.primary !== "play")}
          aria-busy={launchingGame ? true : undefined}
        >
          <PrimaryIcon onGradient class="size-5 shrink-0 opacity-95" />
          <span class="truncate">{launchingGame ? "Запуск…" : client.primaryLabel}</span>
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
