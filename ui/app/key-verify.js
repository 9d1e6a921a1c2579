// The key verification dialog: before a key is wrapped to a contact's public key, the user
// compares its safety phrase with the contact over a channel the service does not control.
import { $ } from './state.js';
import { onLock } from './reset.js';
import { openDialog, closeDialog } from './dialog.js';

let pending = null;

const box = () => $('keyverify-overlay').querySelector('.dialog');

function answer(yes) {
  closeDialog('keyverify-overlay');
  DOM.clear(box());
  const resolve = pending;
  pending = null;
  if (resolve) resolve(!!yes);
}

function title({ previousPin, family, receiving, reverify }) {
  if (previousPin) return cvT('kv.title.changed', "This contact's key has CHANGED");
  if (receiving) return cvT('kv.title.giver', 'Verify the key of the person who shared this with you');
  if (reverify) return cvT('kv.title.again', "Verify this contact's key again");
  return family ? cvT('kv.title.family', "Verify this family member's key") : cvT('kv.title', "Verify this contact's key");
}

function okText({ previousPin, family, receiving }) {
  if (previousPin) return cvT('kv.ok.changed', 'I re-verified this key — wrap my vault key to it');
  if (receiving) return cvT('kv.ok.giver', 'I verified this — use what they shared');
  return family ? cvT('kv.ok.family', 'I verified this — share the family vault') : cvT('kv.ok', 'I verified this — add the contact');
}

function lede({ family, receiving }) {
  if (receiving) return [cvT('kv.lede.giver', 'Before this device uses the key that'), cvT('kv.lede2.giver', 'shared with you, confirm with them —')];
  return [family ? cvT('kv.lede.family', "You are about to share the family vault's key so that")
    : cvT('kv.lede', 'You are about to encrypt your vault key so that'), cvT('kv.lede2', 'can open it. Confirm with them —')];
}

// Resolves true when the user confirmed, false otherwise. A dialog still open is answered
// false first: only one question at a time. `receiving`: the contact gave us a key, and its
// signature is checked against the key confirmed here; `reverify`: the pin predates fingerprints
// that cover the signing key.
export function confirmContactKey(ask) {
  const { contactEmail, fp, previousPin, reverify } = ask;
  const [lede1, lede2] = lede(ask);
  if (pending) answer(false);
  const el = box();
  DOM.clear(el);
  el.setAttribute('aria-labelledby', 'kv-title');
  const ack = DOM.elem('input', { type: 'checkbox', id: 'kv-ack' });
  const ok = DOM.elem('button', { type: 'button', id: 'kv-ok', class: 'btn primary', disabled: true, text: okText(ask) });
  const cancel = DOM.elem('button', { type: 'button', id: 'kv-cancel', class: 'btn', text: cvT('common.cancel', 'Cancel') });
  ack.addEventListener('change', () => { ok.disabled = !ack.checked; });
  ok.addEventListener('click', () => { if (ack.checked) answer(true); });
  cancel.addEventListener('click', () => answer(false));
  DOM.append(el,
    DOM.elem('h2', { id: 'kv-title', text: title(ask) }),
    DOM.elem('p', { class: 'kv-lede' }, lede1, ' ', DOM.elem('strong', { id: 'kv-email', text: contactEmail }), ' ', lede2, ' ',
      DOM.elem('em', { text: cvT('kv.lede3', 'by phone, in person, or any channel that is not this app') }), ' ',
      cvT('kv.lede4', '— that they see the same safety phrase in their own account.')),
    DOM.elem('div', { class: 'kv-label', text: cvT('kv.phrase', 'Safety phrase') }),
    DOM.elem('div', { id: 'kv-words', class: 'kv-words', text: fp.words.join(' · ') }),
    DOM.elem('div', { class: 'kv-label', text: cvT('kv.hex', 'SHA-256 of their public key') }),
    DOM.elem('code', { id: 'kv-hex', class: 'kv-hex', text: fp.hex }),
    previousPin ? DOM.elem('div', { id: 'kv-changed', class: 'callout callout-danger', role: 'alert' },
      DOM.elem('p', {}, DOM.elem('strong', { text: cvT('kv.changed', 'This is not the key you verified before.') })),
      DOM.elem('p', { text: cvT('kv.prev', 'Previously verified fingerprint:') }),
      DOM.elem('code', { class: 'kv-hex', text: previousPin.fp }),
      DOM.elem('p', { text: cvT('kv.changed.explain', 'A changed key is what a compromised server substituting its own key looks like. It can also happen legitimately if your contact reset their vault. Do not continue until they confirm the new phrase over a channel you trust.') }))
      : null,
    reverify && !previousPin ? DOM.elem('p', { id: 'kv-again', class: 'callout callout-info' },
      cvT('kv.again', "Safety phrases now also cover each account's signing key, so the phrase you confirmed for this contact before has changed. Compare the new one with them once."))
      : null,
    DOM.elem('label', { class: 'check' }, ack,
      DOM.elem('span', { text: cvT('kv.ack', 'I have confirmed this safety phrase with this person through a channel other than this app.') })),
    DOM.elem('p', { class: 'hint', text: cvT('kv.hint', 'Verification is only as strong as the channel you use. Confirming by email, to an address this app told you about, proves nothing.') }),
    DOM.elem('div', { class: 'dialog-actions' }, cancel, ok));
  openDialog('keyverify-overlay', { focus: cancel });
  return new Promise((resolve) => { pending = resolve; });
}

export function wireKeyVerify() {
  onLock(() => answer(false));
}
