// The home screen's check of the client folder: the start-up check (quick: it trusts what it
// remembers of files it saw unchanged), the check after every run, the update toast and the
// background update the settings may ask for.
//
// The start-up check waits first for a random part of the manifest's checkSpreadSeconds, so that
// a release does not bring every launcher to the server in the same minute; the background
// update follows that check, so it is spread with it. The wait is a timer of the page: nothing
// the player asks for queues behind it, a check the player asks for ends it, and closing the
// window simply drops it.
import { useEffect, useRef, useState } from "preact/hooks";
import { checkSpreadSeconds, type VerifyReport } from "../../bridge";
import type { ToastFn } from "../../components/Frame";
import { failureDetail } from "../../failure";
import {
  setStartupCheckDue,
  spreadWaitMs,
  startupCheckWait,
  takeAutoUpdateTurn,
  takeStartupCheckTurn,
  wasGameStarted,
} from "../../gameSession";
import type { RunApi } from "../../runStore";
import { isBlank, type PageSettings } from "../../settings";
import { countFiles } from "../../text";

export interface ClientCheck {
  report: VerifyReport | null;
  verifying: boolean;
  /** The start-up check waits for its turn in the server's spread. */
  waiting: boolean;
  verifyFailed: boolean;
  verifyFailure: string | undefined;
  /** Checks `settings`' folder; `quick` trusts remembered files, otherwise every file is read. */
  runVerification: (settings: PageSettings, quick?: boolean) => void;
}

export function useClientCheck(cfg: PageSettings, run: RunApi, onToast: ToastFn): ClientCheck {
  const [report, setReport] = useState<VerifyReport | null>(null);
  const [verifying, setVerifying] = useState(true);
  const [verifyFailed, setVerifyFailed] = useState(false);
  const [verifyFailure, setVerifyFailure] = useState<string | undefined>(undefined);
  // Read by the update-toast rule in the same pass that starts a verification, before the
  // `verifying` state has been rendered.
  const verifyingNow = useRef(true);
  const toastKey = useRef<string | null>(null);
  const keyFolder = useRef(cfg.client_dir);
  // A verification asked for while a download or repair runs waits for its end (it would only
  // queue behind it); the run's end brings a new one anyway.
  const seenChanges = useRef(run.changed);
  const [waiting, setWaiting] = useState(false);
  const waitTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // The start-up check asked for its spread and has not started: any other check supersedes it.
  const startupPending = useRef(false);

  const stopWaiting = () => {
    if (waitTimer.current !== undefined) clearTimeout(waitTimer.current);
    waitTimer.current = undefined;
    setWaiting(false);
  };

  const setVerifyingBoth = (value: boolean) => {
    verifyingNow.current = value;
    setVerifying(value);
  };

  const runVerification = (settings: PageSettings, quick = true) => {
    stopWaiting();
    startupPending.current = false;
    setStartupCheckDue(null);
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

  const waitThenVerify = (settings: PageSettings, ms: number) => {
    stopWaiting();
    setVerifyingBoth(false);
    setWaiting(true);
    waitTimer.current = setTimeout(() => runVerification(settings), ms);
  };

  const startupCheck = (settings: PageSettings) => {
    const left = startupCheckWait();
    if (left !== null) {
      if (left > 0) waitThenVerify(settings, left);
      else runVerification(settings);
      return;
    }
    if (isBlank(settings.client_dir) || !takeStartupCheckTurn()) {
      runVerification(settings);
      return;
    }
    startupPending.current = true;
    setVerifyingBoth(true);
    setVerifyFailed(false);
    // A spread that cannot be told waits for nothing.
    void checkSpreadSeconds(settings.manifest_url)
      .catch(() => 0)
      .then((seconds) => {
        if (!startupPending.current) return;
        const ms = spreadWaitMs(seconds);
        if (ms <= 0) {
          runVerification(settings);
          return;
        }
        startupPending.current = false;
        setStartupCheckDue(Date.now() + ms);
        waitThenVerify(settings, ms);
      });
  };

  useEffect(() => {
    if (cfg.check_client_on_startup === false) {
      stopWaiting();
      setReport(null);
      setVerifyingBoth(false);
      setVerifyFailed(false);
    } else {
      startupCheck(cfg);
    }
  }, [cfg]);

  useEffect(
    () => () => {
      if (waitTimer.current !== undefined) clearTimeout(waitTimer.current);
      startupPending.current = false;
    },
    [],
  );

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

  return { report, verifying, waiting, verifyFailed, verifyFailure, runVerification };
}
