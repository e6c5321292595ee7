// The page's icons. The large ones share one drawing style on a 128-unit box: a glowing main
// stroke in a light diagonal gradient, an accent stroke in the cyan-to-violet gradient and a thin
// white overlay of the main shapes.
import type { JSX } from "preact";
import { useId } from "preact/hooks";

type IconProps = { class?: string };
// On the primary button's own cyan-to-violet gradient the accent strokes would vanish: there
// the icon is drawn in the label's own colour, heavier, with its closed accent shapes filled.
type GlowIconProps = IconProps & { onGradient?: boolean };

interface GlowShapes {
  main: string[];
  accent: string[];
  dots?: [number, number, number][];
}

function GlowIcon({ shapes, class: cls, onGradient }: { shapes: GlowShapes } & GlowIconProps) {
  const id = useId().replace(/[^a-zA-Z0-9_-]/g, "");
  const main = `nk-m-${id}`;
  const accent = `nk-a-${id}`;
  const glow = `nk-g-${id}`;
  const paths = (list: string[]) => list.map((d) => <path key={d} d={d} />);
  if (onGradient) {
    return (
      <svg viewBox="0 0 128 128" class={cls} aria-hidden="true" focusable="false" data-look="on-gradient">
        <g fill="none" stroke="currentColor" stroke-width="10" stroke-linecap="round" stroke-linejoin="round">
          {paths(shapes.main)}
          {shapes.accent.map((d) => (
            <path key={d} d={d} fill={/z\s*$/i.test(d) ? "currentColor" : "none"} />
          ))}
          {shapes.dots?.map(([x, y, r]) => <circle key={`${x}-${y}`} cx={x} cy={y} r={r} fill="currentColor" stroke="none" />)}
        </g>
      </svg>
    );
  }
  return (
    <svg viewBox="0 0 128 128" class={cls} aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id={main} gradientUnits="userSpaceOnUse" x1="8" y1="8" x2="120" y2="120">
          <stop offset="0" stop-color="#36E4FF" />
          <stop offset="0.48" stop-color="#F6FAFF" />
          <stop offset="1" stop-color="#8D63FF" />
        </linearGradient>
        <linearGradient id={accent} gradientUnits="userSpaceOnUse" x1="16" y1="16" x2="112" y2="112">
          <stop offset="0" stop-color="#00DFFF" />
          <stop offset="1" stop-color="#874DFF" />
        </linearGradient>
        <filter id={glow} x="-40%" y="-40%" width="180%" height="180%">
          <feGaussianBlur in="SourceGraphic" stdDeviation="3.2" result="near" />
          <feGaussianBlur in="SourceGraphic" stdDeviation="7.5" result="wide" />
          <feColorMatrix
            in="wide"
            type="matrix"
            values="0 0 0 0 0.15  0 0 0 0 0.45  0 0 0 0 1  0 0 0 0.85 0"
            result="blue"
          />
          <feMerge>
            <feMergeNode in="blue" />
            <feMergeNode in="near" />
            <feMergeNode in="SourceGraphic" />
          </feMerge>
        </filter>
      </defs>
      <g fill="none" stroke-linecap="round" stroke-linejoin="round">
        <g stroke={`url(#${main})`} stroke-width="5.2" filter={`url(#${glow})`}>
          {paths(shapes.main)}
        </g>
        <g stroke={`url(#${accent})`} stroke-width="4.1">
          {paths(shapes.accent)}
        </g>
        <g stroke="#fff" stroke-width="2.25" opacity="0.82">
          {paths(shapes.main)}
        </g>
      </g>
      {shapes.dots?.map(([cx, cy, r]) => (
        <circle key={`${cx}-${cy}`} cx={cx} cy={cy} r={r} fill={`url(#${accent})`} />
      ))}
    </svg>
  );
}

const shapes = {
  update: {
    main: ["M28 18h72a10 10 0 0 1 10 10v72a10 10 0 0 1-10 10H28a10 10 0 0 1-10-10V28a10 10 0 0 1 10-10Z"],
    accent: ["M86 54A24 24 0 1 0 88 70", "M88 38v17H71"],
  },
  settings: {
    main: ["M22 26h84a6 6 0 0 1 6 6v64a6 6 0 0 1-6 6H22a6 6 0 0 1-6-6V32a6 6 0 0 1 6-6Z", "M16 44h96", "M56 44v58"],
    accent: ["M68 60h30M68 74h30M68 88h18", "M28 60h16M28 74h16"],
    dots: [[27, 35, 3], [37, 35, 3], [47, 35, 3]],
  },
  profile: {
    main: ["M64 22a17 17 0 1 1 0 34a17 17 0 1 1 0-34Z", "M28 92c4-18 18-28 36-28s32 10 36 28"],
    accent: ["M64 96l8 8-8 8-8-8Z"],
  },
  check: {
    main: ["M64 18a46 46 0 1 1 0 92a46 46 0 1 1 0-92Z", "M64 40a24 24 0 1 1 0 48a24 24 0 1 1 0-48Z"],
    accent: ["M64 10v12M64 106v12M10 64h12M106 64h12", "M39.3 39.3A35 35 0 0 1 99 64"],
  },
  install: {
    main: ["M20 40 64 20l44 20v48L64 108 20 88Z", "M20 40l44 20 44-20M64 60v48"],
    accent: ["M64 8v34", "M52 30l12 12 12-12"],
  },
  download: {
    main: ["M34 14h40l22 22v76a4 4 0 0 1-4 4H34a4 4 0 0 1-4-4V18a4 4 0 0 1 4-4Z", "M74 14v22h22"],
    accent: ["M63 50v40", "M49 76l14 14 14-14", "M46 100h34"],
  },
  play: {
    main: ["M64 14a50 50 0 1 1 0 100a50 50 0 1 1 0-100Z"],
    accent: ["M52 42v44l36-22Z"],
  },
} satisfies Record<string, GlowShapes>;

export type GlowIconName = keyof typeof shapes;

export const UpdateIcon = (p: GlowIconProps) => <GlowIcon shapes={shapes.update} {...p} />;
export const SettingsIcon = (p: GlowIconProps) => <GlowIcon shapes={shapes.settings} {...p} />;
export const ProfileIcon = (p: GlowIconProps) => <GlowIcon shapes={shapes.profile} {...p} />;
export const CheckIcon = (p: GlowIconProps) => <GlowIcon shapes={shapes.check} {...p} />;
export const InstallIcon = (p: GlowIconProps) => <GlowIcon shapes={shapes.install} {...p} />;
export const DownloadIcon = (p: GlowIconProps) => <GlowIcon shapes={shapes.download} {...p} />;
export const PlayIcon = (p: GlowIconProps) => <GlowIcon shapes={shapes.play} {...p} />;

export function HouseIcon({ class: cls }: IconProps) {
  return (
    <svg viewBox="0 0 24 24" class={cls} aria-hidden="true" focusable="false" fill="none"
      stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
      <path d="M3 10.5 12 3l9 7.5" />
      <path d="M5 9v11a1 1 0 0 0 1 1h4v-6h4v6h4a1 1 0 0 0 1-1V9" />
    </svg>
  );
}

export function MoreIcon({ class: cls }: IconProps) {
  return (
    <svg viewBox="0 0 24 24" class={cls} aria-hidden="true" focusable="false" fill="currentColor">
      <circle cx="5" cy="12" r="2" />
      <circle cx="12" cy="12" r="2" />
      <circle cx="19" cy="12" r="2" />
    </svg>
  );
}

/** The emblem, drawn from the same file as the page icon. */
export function Emblem({ class: cls }: IconProps): JSX.Element {
  return <img src="/app-icon.svg" alt="" class={cls} draggable={false} />;
}
