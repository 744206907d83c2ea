// The "/editor" view: opens the clip named by the query parameter "clip"
// (its video, transcript, loudness, job, stored plan, draft and snap window)
// and shows the editing workspace.
import { useEffect } from "react";
import { Link, useSearchParams } from "react-router";
import { loadLibraryFonts } from "../components/fonts";
import { useLoad } from "../components/hooks";
import { NoticeCard } from "../components/notice";
import { Empty, Page, SkeletonRows } from "../components/ui";
import { openEditor } from "../editor/model";
import { editorApi } from "../editor/model/commands";
import { Workspace } from "../editor/ui/Workspace";
import "../editor/ui/editor.css";
import { useT } from "../i18n";

export function Editor() {
  const [params] = useSearchParams();
  const clipId = params.get("clip")?.trim() ?? "";
  const { t } = useT();
  if (clipId === "") {
    return (
      <Page title={t("editor.title")}>
        <Empty title={t("editor.noClip")} action={<Link className="btn" to="/videos">{t("editor.toVideos")}</Link>} />
      </Page>
    );
  }
  return <EditorFor key={clipId} clipId={clipId} />;
}

function EditorFor({ clipId }: { clipId: string }) {
  const { t } = useT();
  useEffect(() => void loadLibraryFonts(), []);
  const opened = useLoad(() => openEditor(clipId, editorApi), [clipId]);
  const o = opened.data;
  return (
    <Page
      wide
      title={o ? o.clip.title : t("editor.title")}
      actions={o && <Link className="btn btn-ghost btn-small" to={`/videos/${encodeURIComponent(o.video.id)}`}>← {o.video.title}</Link>}
    >
      {opened.error && (
        <NoticeCard notice={{ tone: "error", context: "editor.loadFailed.context", text: opened.error.message, support: opened.error.support, retry: opened.reload }} />
      )}
      {!o && !opened.error && <SkeletonRows rows={5} />}
      {o && <Workspace clipId={clipId} opened={o} />}
    </Page>
  );
}
