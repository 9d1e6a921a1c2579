// The warning in the developer console against pasting code: the usual way an attacker talks a
// user into handing over a signed-in session. English in every language.
(() => {
  const STOP = [
    '',
    '███████╗████████╗ ██████╗ ██████╗ ',
    '██╔════╝╚══██╔══╝██╔═══██╗██╔══██╗',
    '███████╗   ██║   ██║   ██║██████╔╝',
    '╚════██║   ██║   ██║   ██║██╔═══╝ ',
    '███████║   ██║   ╚██████╔╝██║     ',
    '╚══════╝   ╚═╝    ╚═════╝ ╚═╝     ',
    '',
  ].join('\n');
  const RED = 'color:#e5484d;font-weight:bold;';

  function warn() {
    try {
      console.log('%c' + STOP, RED + 'font-family:monospace;font-size:13px;');
      console.log('%cThis is a browser feature for developers DO NOT PASTE ANY CODE HERE OR YOU MAY GET HACKED!', RED + 'font-size:20px;');
      console.log('%c' + [
        'If someone told you to copy-paste code or a command here to “unlock a feature,” it is a SCAM!',
        'Running it can hand an attacker your session and everything in your vault: passwords, notes, 2FA codes, all of it.',
        'Corvane will NEVER ask you to paste anything into this console. Never run code you don’t fully understand.',
      ].join('\n'), 'font-size:14px;');
    } catch (_) {
      try {
        console.log("STOP: Do not paste code here. If someone told you to, it's a scam that can steal your account.");
      } catch (_) { /* no console at all */ }
    }
  }

  if (document.readyState === 'complete') warn();
  else window.addEventListener('load', warn, { once: true });
})();
