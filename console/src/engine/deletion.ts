// Erasing all of the user's dictation data on the service: a button guarded by
// a second click instead of a dialog. The first click only arms it, the second
// sends the request, and whatever the outcome the button is disarmed and a
// notice says what happened. Nothing else on the page changes.
import { signal } from '@preact/signals';
import { deletionTexts } from '../texts/settings';
import { statFigure } from './cloud/records';

const DELETE_PATH = '/api/delete-my-data';

export interface DeletionDeps {
  /** POSTs the empty request to the service; may reject on a network failure. */
  post(path: string): Promise<Response>;
  /** The service erased the user's data: what the console still holds for it must go too. */
  erased?(): void;
}

export class DataDeletion {
  /** While on, the button shows its second label. */
  readonly armed = signal(false);
  /** The line under the button; null until a deletion has ended. */
  readonly notice = signal<string | null>(null);
  /** A request is under way; further clicks wait for its answer. */
  readonly sending = signal(false);

  constructor(private readonly deps: DeletionDeps) {}

  click(): void {
    if (this.sending.peek()) return;
    if (!this.armed.peek()) {
      this.armed.value = true;
      return;
    }
    void this.send();
  }

  private async send(): Promise<void> {
    this.sending.value = true;
    let notice: string = deletionTexts.failed;
    try {
      const response = await this.deps.post(DELETE_PATH);
      // The body is read whatever the status: a 2xx that is not JSON is a failure too.
      const body: unknown = await response.json();
      if (response.ok) {
        notice = erasedNotice(body);
        try { this.deps.erased?.(); } catch { /* the service's answer stands */ }
      }
    } catch {
      // A network failure or a body that is not JSON: the failure notice stands.
    } finally {
      this.notice.value = notice;
      this.armed.value = false;
      this.sending.value = false;
    }
  }
}

/** "Erased: …" with both counts written plainly, without grouping; a count the answer lacks reads 0. */
function erasedNotice(body: unknown): string {
  const fields = body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
  return deletionTexts.erased(statFigure(fields.eventsDeleted), statFigure(fields.clipsDeleted));
}
