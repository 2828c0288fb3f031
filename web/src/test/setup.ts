// Unmounts what each test rendered, so timers and listeners do not leak between tests.
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => cleanup());
