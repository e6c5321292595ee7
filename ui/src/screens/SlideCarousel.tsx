import { useEffect, useMemo, useState } from "preact/hooks";
import { openUrl, type NewsItem } from "../bridge";
import { Button, cx } from "../components/ui";
import { newsDate } from "../news";

export const SLIDE_MS = 6000;

export const CAPTIONS = [
  { title: "Kaelis 5.1", subtitle: "Клиент и патчи в одном окне" },
  { title: "Современный лаунчер", subtitle: "Быстрая проверка и запуск" },
  { title: "Добро пожаловать", subtitle: "Приватный сервер" },
];

const byName = new Intl.Collator("en", { numeric: true });

/** Orders [file name, url] pairs by name, embedded numbers compared by value (slide-2 before slide-10). */
export function orderSlides(files: Record<string, string>): string[] {
  return Object.entries(files)
    .sort(([a], [b]) => byName.compare(a, b))
    .map(([, url]) => url);
}

/** Every picture of the slide folder. */
export const SLIDES: string[] = orderSlides(
  import.meta.glob<string>("../slides/*.svg", { eager: true, query: "?url", import: "default" }),
);

interface Slide {
  src: string;
  title: string;
  subtitle: string;
  link?: string;
}

/** The server's news in place of the built-in slides; an item without a picture shows the built-in artwork. */
export function carouselSlides(news: NewsItem[]): Slide[] {
  if (news.length === 0) {
    return SLIDES.map((src, i) => ({ src, ...CAPTIONS[i % CAPTIONS.length] }));
  }
  return news.map((item, i) => ({
    src: item.picture ?? SLIDES[i % SLIDES.length],
    title: item.title,
    subtitle: `${newsDate(item.date)} · ${item.text}`,
    link: item.link,
  }));
}

// One array for "no news", so that a render without news keeps the slides and their timer.
const NO_NEWS: NewsItem[] = [];

export function SlideCarousel({ news = NO_NEWS }: { news?: NewsItem[] }) {
  const slides = useMemo(() => carouselSlides(news), [news]);
  const [current, setCurrent] = useState(0);
  useEffect(() => {
    // New slides (the news arrived) start again at the first.
    setCurrent(0);
    if (slides.length < 2) return;
    const timer = setInterval(() => setCurrent((i) => (i + 1) % slides.length), SLIDE_MS);
    return () => clearInterval(timer);
  }, [slides]);
  const slide = slides[current % slides.length];
  const link = slide.link;
  return (
    <div class="relative aspect-video max-h-[min(52vh,420px)] min-h-[200px] w-full overflow-hidden rounded-2xl bg-[#05030c] sm:min-h-[220px]">
      {slides.map((s, i) => (
        <img
          key={`${i}:${s.src.length}:${s.title}`}
          src={s.src}
          alt=""
          draggable={false}
          aria-hidden={i !== current}
          class={cx(
            "absolute inset-0 size-full object-cover object-center transition-opacity duration-700 ease-in-out",
            i === current ? "opacity-100" : "opacity-0",
          )}
        />
      ))}
      {/* Only the lower part is darkened, for the caption: the artwork stays visible above it. */}
      <div class="pointer-events-none absolute inset-x-0 bottom-0 h-3/5 bg-linear-to-t from-[#05030c]/92 via-[#070510]/55 to-transparent" />
      {/* Texts from the server go into text nodes only, never into markup. */}
      <div class="absolute inset-x-0 bottom-0 flex items-end gap-4 p-5 sm:p-6" data-testid="slide-caption">
        <div class="min-w-0 flex-1">
          <div class="line-clamp-2 text-lg font-bold tracking-tight text-white sm:text-xl">{slide.title}</div>
          <div class="mt-1 line-clamp-2 text-sm text-neon-cyan/90">{slide.subtitle}</div>
        </div>
        {link && (
          <Button class="min-h-[36px]! shrink-0 bg-black/30! px-3.5! py-1.5! backdrop-blur-sm" onClick={() => openUrl(link)}>
            Подробнее
          </Button>
        )}
      </div>
    </div>
  );
}
