// Choosing files and folders: in the window a GTK dialog of the core
// ("pick_path"); in serve mode (no native dialogs) the user types the path.
// Links leave the page only through the core's opener, for http, https and
// mailto.
import { useState, type ReactNode } from "react";
import { openUrl, pickPath } from "../api";
import { useT } from "../i18n";
import { useNotices } from "./notice";
import { Field, Tabs } from "./ui";

export function inWindow(): boolean {
  return Boolean(window.webkit?.messageHandlers?.vorlane);
}

export function PathField({
  label,
  value,
  onChange,
  mode,
  placeholder,
  testId,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  mode: "open" | "save" | "folder";
  placeholder?: string;
  testId?: string;
}) {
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
          data-testid={testId}
        />
        {inWindow() && (
          <button type="button" className="btn" onClick={browse}>
            {t("common.browse")}
          </button>
        )}
      </span>
    </label>
  );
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
