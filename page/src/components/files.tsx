// Choosing files and folders: in the window a GTK dialog of the core
// ("pick_path"); in serve mode (no native dialogs) the user types the path.
// Links leave the page only through the core's opener, for http, https and
// mailto.
import { useEffect, useId, useState, type ReactNode } from "react";
import { openUrl, pathKind, pickPath, type PathKind } from "../api";
import { useT } from "../i18n";
import { errorText, useNotices } from "./notice";
import { KEYS, readKey, writeKey } from "../storage";
import { Field, Tabs, useDebounced } from "./ui";

export function inWindow(): boolean {
  return Boolean(window.webkit?.messageHandlers?.vorlane);
}

export function PathField({
  label,
  value,
  onChange,
  mode,
  placeholder,
  hint,
  testId,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  mode: "open" | "save" | "folder";
  placeholder?: string;
  /** what the field needs, under it (also its description) */
  hint?: string;
  testId?: string;
}) {
  const hintId = useId();
  const { t } = useT();
  const notices = useNotices();
  const browse = async () => {
    try {
      const p = await pickPath(mode, label);
      if (p) onChange(p);
    } catch (e) {
      notices.fail("common.pickPathContext", e, browse);
    }
  };
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <span className="field-row">
        <input
          className="input"
          value={value}
          onChange={(e) => onChange(e.target.value)}
          placeholder={placeholder ?? t(mode === "folder" ? "common.folderPlaceholder" : "common.pathPlaceholder")}
          spellCheck={false}
          aria-describedby={hint ? hintId : undefined}
          data-testid={testId}
        />
        {inWindow() && (
          <button type="button" className="btn" onClick={browse}>
            {t("common.browse")}
          </button>
        )}
      </span>
      {hint && (
        <span className="field-hint muted small" id={hintId} data-testid={testId ? `${testId}-hint` : undefined}>
          {hint}
        </span>
      )}
    </label>
  );
}

// Where the user saved last: a save dialog starts there with a suggested
// name, as desktop programs do, instead of an empty field.

/** The folder a path is in; "" when it names none. */
export function folderOf(path: string): string {
  const cut = path.replace(/\/+$/, "").lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? "/" : "";
}

/** Keeps the folder of a path just saved to (or a folder saved into) for the next suggestion. */
export function rememberFolder(path: string, isFolder = false): void {
  const folder = isFolder ? path.replace(/(.)\/+$/, "$1") : folderOf(path);
  if (folder.startsWith("/")) writeKey(KEYS.lastFolder, folder);
}

/** The folder saved into last, else `fallback` (say, the folder of the video's own file). */
export function suggestFolder(fallback?: string | null): string {
  const last = readKey(KEYS.lastFolder);
  return last && last.startsWith("/") ? last : fallback && fallback.startsWith("/") ? fallback : "";
}

// A file system takes names of at most 255 bytes; a suggested name keeps to
// that in UTF-8 with its extension, and to 100 characters for reading.
const NAME_BYTES = 255;
const NAME_CHARACTERS = 100;
const utf8 = new TextEncoder();
const byteLength = (text: string) => utf8.encode(text).length;

/**
 * The characters of a text as a reader sees them: grapheme clusters (an
 * emoji with its modifiers, a letter with its accents), or code points where
 * the platform has no segmenter.
 */
function characters(text: string): string[] {
  if (typeof Intl.Segmenter !== "function") return [...text];
  return Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text), (s) => s.segment);
}

/**
 * A file name made from a title: no slashes or control characters, no
 * leading dots or blanks, at most 100 characters before `ext` and at most
 * 255 bytes with it, cut between whole characters; "clip" when nothing is
 * left.
 */
export function fileNameOf(title: string, ext: string): string {
  const clean = title
    .replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd")
    .replace(/[\u0000-\u001f\u007f/\\]+/g, " ")
    .replace(/\s+/g, " ")
    .replace(/^[.\s]+/, "");
  const room = NAME_BYTES - byteLength(ext);
  let base = "";
  let used = 0;
  let count = 0;
  for (const c of characters(clean)) {
    const size = byteLength(c);
    if (count === NAME_CHARACTERS || used + size > room) break;
    base += c;
    used += size;
    count += 1;
  }
  base = base.trim();
  return `${base || "clip"}${ext}`;
}

/** A full path to suggest for saving `name`; "" when no folder is known. */
export function suggestPath(name: string, fallbackFolder?: string | null): string {
  const folder = suggestFolder(fallbackFolder);
  return folder ? `${folder === "/" ? "" : folder}/${name}` : "";
}

/** The path with `ext` added when its file name has no extension of its own (a dot and one to five letters or digits, a letter among them). */
export function withExtension(path: string, ext: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return /.\.(?=[0-9]*[A-Za-z])[A-Za-z0-9]{1,5}$/.test(name) ? path : `${path}${ext}`;
}

/** A typed value that can name a file to write: absolute, without control characters. */
function wholePath(value: string): string | null {
  const v = value.trim();
  return v.startsWith("/") && !/[\u0000-\u001f\u007f]/.test(v) ? v : null;
}

/**
 * The file a save field names: in a folder (typed with a closing "/", or
 * one that exists, as the core says) `name`; otherwise the path as typed,
 * with `ext` added when its name has none. Null while the value is not a
 * whole path yet, or it is not known yet what stands at it.
 */
export function saveTarget(value: string, name: string, ext: string, kind: PathKind | null): string | null {
  const v = wholePath(value);
  if (v === null) return null;
  if (v.endsWith("/")) return `${v}${name}`;
  if (kind === null) return null;
  if (kind === "folder") return `${v}/${name}`;
  return withExtension(v, ext);
}

/**
 * The file a typed save path writes, as `saveTarget` resolves it with the
 * core's answer about what stands at the path (asked a moment after typing
 * stops). `target` is null until it is known; `error` holds a failed
 * question.
 */
export function useSaveTarget(value: string, name: string, ext: string): { target: string | null; kind: PathKind | null; error: string | null } {
  const v = wholePath(value);
  const ask = v !== null && !v.endsWith("/") ? v : null;
  const asked = useDebounced(ask, 150);
  const [answer, setAnswer] = useState<{ path: string; kind: PathKind | null; error: string | null } | null>(null);
  useEffect(() => {
    if (asked === null) return;
    let live = true;
    pathKind(asked).then(
      (kind) => live && setAnswer({ path: asked, kind, error: null }),
      (e) => live && setAnswer({ path: asked, kind: null, error: errorText(e).message }),
    );
    return () => {
      live = false;
    };
  }, [asked]);
  // An answer counts only for the path as it is typed now.
  const known = ask !== null && answer?.path === ask ? answer : null;
  return { target: saveTarget(value, name, ext, known?.kind ?? null), kind: known?.kind ?? null, error: known?.error ?? null };
}

/**
 * A save path field that says which file it will write: the path resolved
 * by `useSaveTarget`, shown in full under the field once known, with a note
 * when a file there is replaced. The dialog enables its save with `target`.
 */
export function SavePathField({
  label,
  value,
  onChange,
  target,
  kind,
  error,
  placeholder,
  needed,
  testId,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  target: string | null;
  kind: PathKind | null;
  error: string | null;
  placeholder?: string;
  /** what the field needs, shown while the value is not a whole path */
  needed?: string;
  testId: string;
}) {
  const { t } = useT();
  const hint =
    target !== null
      ? t(kind === "file" ? "common.saveTarget.replaces" : "common.saveTarget.writes", { path: target })
      : error !== null
        ? t("common.saveTarget.unknown", { message: error })
        : wholePath(value) === null
          ? needed
          : t("common.saveTarget.checking");
  return <PathField label={label} value={value} onChange={onChange} mode="save" placeholder={placeholder} hint={hint} testId={testId} />;
}

export function safeLink(url: string): boolean {
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:" || u.protocol === "mailto:";
  } catch {
    return false;
  }
}

export function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  const notices = useNotices();
  const [busy, setBusy] = useState(false);
  if (!safeLink(href)) return <span>{children}</span>;
  const open = async (e: React.MouseEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    try {
      await openUrl(href);
    } catch (err) {
      notices.fail("common.openLinkContext", err);
    } finally {
      setBusy(false);
    }
  };
  return (
    <a href={href} onClick={open} rel="noreferrer noopener">
      {children}
    </a>
  );
}

// A media source chosen from a file or a link, on two tabs.
export function FileOrLink({
  labels,
  mode,
  onMode,
  path,
  onPath,
  url,
  onUrl,
  pathTestId,
}: {
  labels: { source: string; fromFile: string; fromLink: string; file: string; link: string };
  mode: "file" | "url";
  onMode: (m: "file" | "url") => void;
  path: string;
  onPath: (p: string) => void;
  url: string;
  onUrl: (u: string) => void;
  pathTestId: string;
}) {
  return (
    <>
      <Tabs
        label={labels.source}
        tabs={[
          { key: "file", label: labels.fromFile },
          { key: "url", label: labels.fromLink },
        ]}
        active={mode}
        onChange={onMode}
      />
      {mode === "file" ? (
        <PathField label={labels.file} value={path} onChange={onPath} mode="open" testId={pathTestId} />
      ) : (
        <Field label={labels.link}>
          <input className="input" type="url" value={url} onChange={(e) => onUrl(e.target.value)} placeholder="https://" />
        </Field>
      )}
    </>
  );
}
