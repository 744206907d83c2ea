import { createContext, useContext } from "react";

// Whether the machine is online; the frame provides it (the set-up steps run
// before the frame and count as online).
export const OnlineCtx = createContext(true);

export const useOnline = () => useContext(OnlineCtx);
