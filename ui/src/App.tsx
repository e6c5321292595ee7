import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { getConfig } from "./bridge";
import { Header, SideNav, Toast, useToast, type Section } from "./components/Frame";
import { ProfileDialog } from "./screens/ProfileDialog";
import { HomeScreen } from "./screens/HomeScreen";
import { SettingsScreen } from "./screens/SettingsScreen";
import { UpdatesScreen } from "./screens/UpdatesScreen";
import { FrameStateProvider } from "./frameState";
import { fromLauncherConfig, type PageSettings } from "./settings";
import { useSharedServerStatus } from "./serverStatus";
import { LauncherUpdateBanner, useLauncherUpdate } from "./launcherUpdate";

export function App() {
  const [cfg, setCfg] = useState<PageSettings | null>(null);
  const [section, setSection] = useState<Section>("home");
  const [profileOpen, setProfileOpen] = useState(false);
  const profileButton = useRef<HTMLButtonElement>(null);
  const [toast, onToast, holdToast] = useToast();
  const launcherUpdate = useLauncherUpdate();

  useEffect(() => {
    void getConfig().then((record) => setCfg(fromLauncherConfig(record)));
  }, []);

  const toSettings = useCallback(() => setSection("settings"), []);
  const toUpdates = useCallback(() => setSection("updates"), []);

  if (!cfg) {
    return <div class="flex min-h-screen items-center justify-center text-white/60">Загрузка…</div>;
  }

  return (
    <FrameStateProvider cfg={cfg} onToast={onToast}>
      <div class="min-h-screen bg-deep px-3 py-4 sm:p-5">
        {/* Behind the open profile dialog nothing is reached, by Tab or by a screen reader. */}
        <div class="mx-auto flex max-w-[1360px] flex-col gap-4" inert={profileOpen}>
          <FrameHeader
            profileButton={profileButton}
            login={cfg.last_login}
            onOpenProfile={() => setProfileOpen(true)}
            onOpenLauncherSettings={toSettings}
          />
          {launcherUpdate !== null && <LauncherUpdateBanner version={launcherUpdate} onToast={onToast} />}
          <div class="flex flex-col gap-4 lg:flex-row lg:items-start lg:gap-5">
            <SideNav active={section} onSelect={setSection} />
            {/* No scroll box of its own: the window scrolls, and the settings' save bar sticks to it. */}
            <main class="min-w-0 flex-1 pb-2">
              {section === "home" && (
                <HomeScreen
                  cfg={cfg}
                  onCfgChange={setCfg}
                  onNavigateSettings={toSettings}
                  onNavigateUpdates={toUpdates}
                  onToast={onToast}
                />
              )}
              {section === "updates" && <UpdatesScreen cfg={cfg} onToast={onToast} />}
              {section === "settings" && <SettingsScreen cfg={cfg} onChange={setCfg} onToast={onToast} />}
            </main>
          </div>
        </div>
        {toast && (
          <Toast
            key={toast.serial}
            message={toast.msg}
            variant={toast.variant}
            detail={toast.detail}
            onHold={holdToast}
          />
        )}
        <ProfileDialog
          open={profileOpen}
          onClose={() => setProfileOpen(false)}
          returnFocus={profileButton}
          cfg={cfg}
          onCfgChange={setCfg}
          onToast={onToast}
        />
      </div>
    </FrameStateProvider>
  );
}

/** The header, with the frame's one server status. */
function FrameHeader(props: Omit<Parameters<typeof Header>[0], "serverOnline">) {
  const server = useSharedServerStatus();
  return <Header {...props} serverOnline={!server.checking && server.status?.online === true} />;
}
