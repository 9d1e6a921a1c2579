// Runs work once the next frame is drawn, so that frame (a large vault's first list) does not wait
// for it. A window drawing no frames (hidden, minimised) gets the work after a short wait instead.
const NO_FRAME_MS = 250;

export function afterPaint(fn) {
  let ran = false;
  const run = () => {
    if (ran) return;
    ran = true;
    fn();
  };
  requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, NO_FRAME_MS);
}
