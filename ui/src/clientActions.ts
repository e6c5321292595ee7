// Steps that several places of the page take the same way.
import { findGameExe, saveConfig } from "./bridge";
import type { ToastFn } from "./components/Frame";
import type { PageSettings } from "./settings";

/** Stores a changed copy of the settings and hands it to the frame only once it is on disk. */
export async function saveAndHandOver(next: PageSettings, onCfgChange: (cfg: PageSettings) => void): Promise<void> {
  await saveConfig(next);
  onCfgChange(next);
}

/**
 * Looks for the game's program in the settings' client folder; when one is found, puts it into
 * a copy of the settings, hands that to `store` and shows "Найдено: …". Answers the new
 * settings, or null when nothing was found (each caller says that in its own words). Failures
 * of the search or of `store` are the caller's to show.
 */
export async function findAndStoreGameExe(
  settings: PageSettings,
  store: (next: PageSettings) => Promise<void> | void,
  onToast: ToastFn,
): Promise<PageSettings | null> {
  const exe = await findGameExe(settings.client_dir);
  if (!exe) return null;
  const next = { ...settings, game_exe: exe };
  await store(next);
  onToast(`Найдено: ${exe}`, "ok");
  return next;
}
