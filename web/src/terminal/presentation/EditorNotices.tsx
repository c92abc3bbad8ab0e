export interface EditorNoticesProps {
  error: string;
  status: string;
}

/** An editor's failure as an alert and its outcome as a status line, each only when there is one. */
export function EditorNotices({ error, status }: EditorNoticesProps) {
  return (
    <>
      {error ? <p role="alert">{error}</p> : null}
      {status ? <p role="status">{status}</p> : null}
    </>
  );
}
