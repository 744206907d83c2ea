// The workspace's keyboard shortcuts, listed in a dialog from the toolbar.
import { useState } from "react";
import { Dialog } from "../../components/dialog";
import { useT } from "../../i18n";

export function Shortcuts() {
  const { t } = useT();
  const [open, setOpen] = useState(false);
  const space = t("editorWorkspace.keys.space");
  const shift = t("editorWorkspace.keys.shift");
  const ctrl = t("editorWorkspace.keys.ctrl");
  // Each row: the keys (alternatives), each a list of keys pressed together, and what they do.
  const rows: { keys: string[][]; what: string }[] = [
    { keys: [[space]], what: t("editorWorkspace.keys.playPause") },
    { keys: [["←"], ["→"]], what: t("editorWorkspace.keys.frame") },
    { keys: [[shift, "←"], [shift, "→"]], what: t("editorWorkspace.keys.second") },
    { keys: [[ctrl, "Z"]], what: t("editorWorkspace.undo") },
    { keys: [[ctrl, shift, "Z"], [ctrl, "Y"]], what: t("editorWorkspace.redo") },
    { keys: [["F2"]], what: t("editorWorkspace.keys.correct") },
    { keys: [["←"], ["↑"], ["→"], ["↓"]], what: t("editorWorkspace.keys.words") },
    { keys: [["←", "↑", "→", "↓"]], what: t("editorWorkspace.keys.move") },
  ];
  return (
    <>
      <button type="button" className="btn btn-ghost btn-small" onClick={() => setOpen(true)} aria-haspopup="dialog" data-testid="shortcuts">
        {t("editorWorkspace.keys.button")}
      </button>
      {open && (
        <Dialog
          title={t("editorWorkspace.keys.title")}
          onClose={() => setOpen(false)}
          actions={
            <button type="button" className="btn" onClick={() => setOpen(false)}>
              {t("editor.export.close")}
            </button>
          }
        >
          <table className="keys-table" data-testid="shortcuts-list">
            <tbody>
              {rows.map((r) => (
                <tr key={r.what}>
                  <th scope="row">
                    {r.keys.map((combo, i) => (
                      <span key={i} className="keys-combo">
                        {combo.map((k, j) => (
                          <kbd key={j} className="kbd">
                            {k}
                          </kbd>
                        ))}
                      </span>
                    ))}
                  </th>
                  <td>{r.what}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Dialog>
      )}
    </>
  );
}
