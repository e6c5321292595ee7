import { useEffect, useState } from "preact/hooks";
import { cx } from "../components/ui";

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

export function SlideCarousel() {
  const [current, setCurrent] = useState(0);
  useEffect(() => {
    if (SLIDES.length < 2) return;
    const timer = setInterval(() => setCurrent((i) => (i + 1) % SLIDES.length), SLIDE_MS);
    return () => clearInterval(timer);
  }, []);
  const caption = CAPTIONS[current % CAPTIONS.length];
  return (
    <div class="relative aspect-video max-h-[min(52vh,420px)] min-h-[200px] w-full overflow-hidden rounded-2xl bg-[#05030c] sm:min-h-[220px]">
      {SLIDES.map((src, i) => (
        <img
          key={src}
          src={src}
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
      <div class="absolute inset-x-0 bottom-0 p-5 sm:p-6">
        <div class="text-lg font-bold tracking-tight text-white sm:text-xl">{caption.title}</div>
        <div class="mt-1 text-sm text-neon-cyan/90">{caption.subtitle}</div>
      </div>
    </div>
  );
}
