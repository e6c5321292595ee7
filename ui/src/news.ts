// The server's news for the home screen's carousel: asked once per window and manifest address,
// so leaving the home screen and coming back neither asks again nor restarts on other slides.
import { useEffect, useState } from "preact/hooks";
import { fetchNews, type NewsItem } from "./bridge";
import { isBlank, type PageSettings } from "./settings";

const known = new Map<string, Promise<NewsItem[]>>();
const NONE: NewsItem[] = [];

/** The news for these settings' server; none (the built-in slides) while asking or on any failure. */
export function useNews(cfg: PageSettings): NewsItem[] {
  const [items, setItems] = useState<NewsItem[]>(NONE);
  useEffect(() => {
    if (isBlank(cfg.manifest_url)) {
      setItems(NONE);
      return;
    }
    let asked = known.get(cfg.manifest_url);
    if (!asked) {
      asked = fetchNews(cfg).then(
        (answer) => (Array.isArray(answer?.items) && answer.items.length > 0 ? answer.items : NONE),
        () => NONE,
      );
      known.set(cfg.manifest_url, asked);
    }
    let current = true;
    void asked.then((answer) => current && setItems(answer));
    return () => {
      current = false;
    };
  }, [cfg.manifest_url]);
  return items;
}

/** "2027-01-10" as "10.01.2027"; any other text as it is. */
export function newsDate(date: string): string {
  const parts = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  return parts ? `${parts[3]}.${parts[2]}.${parts[1]}` : date;
}

/** For tests: a fresh window. */
export function forgetNews(): void {
  known.clear();
}
