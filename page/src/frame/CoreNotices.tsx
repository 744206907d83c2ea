// What the core tells the user while work runs ("app://notice", such as a
// render that draws its captions in a substitute font), shown as a notice
// whichever view is open.
import { useEvent } from "../components/hooks";
import { useNotices } from "../components/notice";

/** The payload of "app://notice": heading and text, rendered in the interface language by the core. */
export interface CoreNotice {
  title: string;
  body: string;
}

export function CoreNotices() {
  const notices = useNotices();
  useEvent<CoreNotice>("app://notice", (n) => notices.warn(String(n.title ?? ""), String(n.body ?? "")));
  return null;
}
