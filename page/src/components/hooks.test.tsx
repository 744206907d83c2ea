import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { httpBackend } from "../transport";
import { useAction, useLoad } from "./hooks";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => vi.restoreAllMocks());

// A view's load of one subject, shown as text: its data, its failure, or "…".
async function mount(load: (id: string) => Promise<string>) {
  let shown = "";
  function View({ id }: { id: string }) {
    const l = useLoad(() => load(id), [id]);
    shown = l.error ? `error ${l.error.link ?? l.error.message}` : (l.data ?? "…");
    return null;
  }
  const root = createRoot(document.createElement("div"));
  const render = (id: string) => act(async () => root.render(<View id={id} />));
  return { render, shown: () => shown, unmount: () => act(() => root.unmount()) };
}

describe("a view's load", () => {
  it("shows nothing of the last subject while another one loads, and none of it when that one fails", async () => {
    let fail: (e: unknown) => void = () => {};
    const view = await mount((id) => (id === "a" ? Promise.resolve("video a") : new Promise<string>((_, reject) => (fail = reject))));
    await view.render("a");
    expect(view.shown()).toBe("video a");
    await view.render("b");
    expect(view.shown()).toBe("…");
    await act(async () => fail({ message: "This video no longer exists.", support: false }));
    expect(view.shown()).toBe("error This video no longer exists.");
    await view.unmount();
  });

  it("loads again by itself once a core that could not be reached answers", async () => {
    const fetchMock = vi
      .spyOn(globalThis, "fetch")
      .mockRejectedValueOnce(new TypeError("Failed to fetch"))
      .mockImplementation(async () => new Response('"back"', { status: 200 }));
    const b = httpBackend("http://127.0.0.1:9", "tok");
    const view = await mount(() => b.invoke("x", {}) as Promise<string>);
    await view.render("a");
    expect(view.shown()).toBe("error lost");
    // Any answer of the core (here another call) brings the link back.
    await act(async () => {
      await b.invoke("y", {});
    });
    await act(async () => {});
    expect(view.shown()).toBe("back");
    expect(fetchMock).toHaveBeenCalledTimes(3);
    await view.unmount();
  });

  it("drops the not-answering failures of a stopped core once a core started again refuses the page's key", async () => {
    const fetchMock = vi.spyOn(globalThis, "fetch").mockRejectedValue(new TypeError("Failed to fetch"));
    const b = httpBackend("http://127.0.0.1:9", "tok");
    let shown = "";
    let act1: ReturnType<typeof useAction> | null = null;
    function View() {
      const l = useLoad(() => b.invoke("x", {}) as Promise<string>, []);
      const a = useAction();
      act1 = a;
      shown = `${l.error ? `load ${l.error.link}` : (l.data ?? "…")} / ${a.error ? `action ${a.error.e.link}` : "none"}`;
      return null;
    }
    const root = createRoot(document.createElement("div"));
    await act(async () => root.render(<View />));
    await act(async () => act1!.run("some.context", async () => void (await b.invoke("y", {}))));
    expect(shown).toBe("load lost / action lost");
    // The core is back under a new key: a call is refused.
    fetchMock.mockResolvedValue(new Response("", { status: 401 }));
    await act(async () => {
      await b.invoke("z", {}).catch(() => {});
    });
    expect(shown).toBe("… / none");
    await act(() => root.unmount());
  });
});
