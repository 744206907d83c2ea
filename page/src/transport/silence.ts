// Tells a core that stopped answering from one that is merely idle. The
// loopback bridge sends an idle event stream a heartbeat every 2 s, and every
// event or answer is a sign of life as well; silence longer than the limit
// means the core does not answer (a paused or stuck process), and the next
// sign of life means it answers again.

/** The bridge's heartbeat comes every 2 s: three missed in a row are a silence. */
export const SILENCE_LIMIT_MS = 6000;
/** How often the page looks at the silence. */
export const SILENCE_TICK_MS = 1000;

export class Silence {
  private last: number;
  private lastTick: number;
  private silent = false;

  constructor(
    now: number,
    private readonly onChange: (silent: boolean) => void,
    private readonly limitMs = SILENCE_LIMIT_MS,
  ) {
    this.last = now;
    this.lastTick = now;
  }

  /** A sign of life: a heartbeat, an event, an answer. */
  alive(now: number): void {
    this.last = now;
    if (this.silent) {
      this.silent = false;
      this.onChange(false);
    }
  }

  /**
   * Called every tick. A tick that comes much later than asked (the page was
   * asleep or frozen, its timers held back) starts the count again instead
   * of blaming the core for the page's own gap.
   */
  tick(now: number): void {
    const slept = now - this.lastTick > this.limitMs;
    this.lastTick = now;
    if (slept) {
      this.last = now;
      return;
    }
    if (!this.silent && now - this.last > this.limitMs) {
      this.silent = true;
      this.onChange(true);
    }
  }

  isSilent(): boolean {
    return this.silent;
  }
}
