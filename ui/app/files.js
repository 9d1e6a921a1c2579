// Files out of the page: an in-memory file offered as a download.
export const DEFAULT_RELEASE_MS = 1500;

// The temporary address is released after `releaseMs`; the desktop window's save dialog keeps its
// own copy of the data, so a dialog left open longer still saves the whole file.
export function downloadFile(name, mediaType, text, releaseMs = DEFAULT_RELEASE_MS) {
  const url = URL.createObjectURL(new Blob([text], { type: mediaType }));
  const link = DOM.elem('a', { href: url, download: name, class: 'hidden' });
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), releaseMs);
}

// A file chosen through one of the hidden inputs; the input is emptied at once so the same file
// can be chosen again.
export function wireFileInput(input, use) {
  input.addEventListener('change', () => {
    const file = input.files && input.files[0];
    input.value = '';
    if (file) use(file);
  });
}
