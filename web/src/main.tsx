// Mounts the front end into the page's root element.
import { createRoot } from "react-dom/client";
import "@xterm/xterm/css/xterm.css";
import "./styles.css";
import { AppShell } from "./components/AppShell";
import { AppStoreProvider } from "./store/store";

export function AppRoot() {
  return (
    <AppStoreProvider>
      <AppShell />
    </AppStoreProvider>
  );
}

const root = document.getElementById("root");
if (!root) throw new Error("Root element missing");
createRoot(root).render(<AppRoot />);
