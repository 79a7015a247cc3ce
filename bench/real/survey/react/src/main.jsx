import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import './app.css';

function Release({ release }) {
  const [open, setOpen] = useState(release.codename === 'bookworm');
  return (
    <article className={`release ${release.status}`}>
      <header onClick={() => setOpen(!open)}>
        <h2>{release.version} “{release.codename}”</h2>
        <span className="badge">{release.status}</span>
      </header>
      {open && <p>{release.notes}</p>}
      <dl><dt>Released</dt><dd>{release.released}</dd><dt>Kernel</dt><dd>{release.kernel}</dd></dl>
    </article>
  );
}

function App() {
  const [releases, setReleases] = useState(null);
  const [tip, setTip] = useState('');
  useEffect(() => {
    fetch('./releases.json').then((r) => r.json()).then(setReleases);
    // The tip of the day comes a moment later, as from a slower service.
    const timer = setTimeout(() => setTip('Read the release notes before every upgrade between releases.'), 300);
    return () => clearTimeout(timer);
  }, []);
  return (
    <>
      <nav><strong>Release board</strong><span>{releases ? `${releases.length} releases` : 'loading…'}</span></nav>
      <main>
        <aside className="tip">{tip || '\u00a0'}</aside>
        {releases ? <div className="grid">{releases.map((r) => <Release key={r.codename} release={r} />)}</div>
          : <div className="skeleton" />}
      </main>
    </>
  );
}

createRoot(document.getElementById('root')).render(<StrictMode><App /></StrictMode>);
