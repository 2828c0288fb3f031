// The AI panel's lists, choices and buttons.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { settings } from "../test/fixtures";
import type { ActivityEntry } from "../types";
import { AiControlPanel } from "./AiControlPanel";

function panel(overrides: Partial<Parameters<typeof AiControlPanel>[0]> = {}) {
  const actions = { close: vi.fn(), updateSettings: vi.fn(), confirmAi: vi.fn(), stopAi: vi.fn(), resumeAi: vi.fn() };
  render(
    <AiControlPanel
      settings={settings()}
      clients={[]}
      activity={[]}
      stopped={false}
      confirm={null}
      confirmNote={null}
      {...actions}
      {...overrides}
    />,
  );
  return actions;
}

describe("AiControlPanel", () => {
  it("lists the eight newest of twelve entries with their marks", () => {
    const statuses = ["success", "error", "denied", "stopped", "notice"];
    const activity: ActivityEntry[] = Array.from({ length: 12 }, (_, i) => ({
      at: 1_700_000_000 + (11 - i) * 60,
      client: "Claude",
      action: `action${11 - i}`,
      workspace: "",
      status: statuses[i % statuses.length],
    }));
    panel({ activity });
    const rows = Array.from(document.querySelectorAll(".activity li"));
    expect(rows.map((r) => r.querySelector("code")!.textContent)).toEqual(
      ["action11", "action10", "action9", "action8", "action7", "action6", "action5", "action4"],
    );
    expect(rows.map((r) => r.querySelector(".activity-mark")!.textContent).join("")).toBe("✓××●●✓××");
    expect(rows[0].querySelector(".activity-time")!.textContent).not.toMatch(/\d+:\d+:\d+/);
  });

  it("shows the empty texts and the fixed facts", () => {
    panel({ settings: settings({ aiPermission: "" }) });
    expect(screen.getByText("No AI connected")).toBeTruthy();
    expect(screen.getByText("No AI actions yet.")).toBeTruthy();
    expect(document.querySelector(".facts")!.textContent).toBe("RemoteDisabledAuditEnabledConnected0");
    expect((screen.getByLabelText("Permission") as HTMLSelectElement).value).toBe("confirm");
  });

  it("choices send their settings change", () => {
    const actions = panel();
    fireEvent.change(screen.getByLabelText("MCP server"), { target: { value: "off" } });
    fireEvent.change(screen.getByLabelText("Permission"), { target: { value: "read-only" } });
    expect(actions.updateSettings.mock.calls).toEqual([[{ aiMcp: false }], [{ aiPermission: "read-only" }]]);
  });

  it("a card answers with Deny; with the stop in force the button resumes", () => {
    const actions = panel({
      stopped: true,
      clients: [{ client: "Claude" }],
      confirm: { id: "c", client: "Claude", action: "run", workspace: "w1", command: "ls" },
    });
    expect(screen.getByText("AI control disabled")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(actions.confirmAi).toHaveBeenCalledWith(false);
    fireEvent.click(screen.getByRole("button", { name: "Resume AI" }));
    expect(actions.resumeAi).toHaveBeenCalled();
  });
});
