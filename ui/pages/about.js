// About page: the version and a manual update check.
(function () {
  'use strict';

  // Commands go to the shell's script message handler; a failure arrives as an Error or a text.
  function call(cmd) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.corvane) return Promise.reject(new Error('the desktop bridge is missing'));
    return Promise.resolve(handlers.corvane.postMessage({ cmd: cmd, args: {} })).catch(function (e) {
      throw new Error(e && e.message ? e.message : String(e));
    });
  }

  var check = document.getElementById('check');
  var status = document.getElementById('status');
  var notes = document.getElementById('notes');

  function show(text, kind) {
    status.textContent = text;
    status.className = kind ? 'status ' + kind : 'status';
  }

  function showNotes(text) {
    notes.textContent = text || '';
    notes.classList.toggle('shown', Boolean(text));
  }

  call('app_version').then(function (version) {
    document.getElementById('ver').textContent = version;
  }, function () {});

  check.addEventListener('click', function () {
    check.disabled = true;
    showNotes('');
    show('Checking for updates…');
    call('check_for_updates').then(function (info) {
      if (info && info.available) {
        show('Version ' + info.version + ' is available.', 'ok');
        showNotes(info.notes);
      } else {
        show('Corvane Vault is up to date.', 'ok');
      }
    }, function (err) {
      show('Could not check for updates: ' + err.message, 'error');
    }).then(function () {
      check.disabled = false;
    });
  });
})();
