import { useEffect, useState } from "preact/hooks";
import { getConfig } from "./bridge";
import { fromLauncherConfig, type PageSettings } from "./settings";

export function App() {
  const [cfg, setCfg] = useState<PageSettings | null>(null);
  useEffect(() => {
    void getConfig().then((record) => setCfg(fromLauncherConfig(record)));
  }, []);
  if (!cfg) {
    return <div class="flex min-h-screen items-center justify-center text-white/60">Загрузка…</div>;
  }
  return <div class="min-h-screen bg-deep" />;
}
